// The WAV source of the pulse stream, for any audio file: which sample source reads the file,
// which of its channels carry the tape, which way up the tape is, and the pulses between the
// detector's edges, in pulse units whatever the rate.
//
// The file is taken by the 8-bit mono path when its header is the one that path reads (RIFF,
// "WAVEfmt", one channel and one byte per frame at bytes 22 and 32, not A-law or mu-law), and by
// libsndfile otherwise: WAV of every sample format, WAVE_FORMAT_EXTENSIBLE, AIFF, FLAC, Ogg
// Vorbis. A pulse's time counts 441000 x 10 / 13 units a second; its 8-bit length takes off the
// offset that the old cycle search's lengths carried, its whole length (up to about 6 ms, what the
// C16/+4 decoding reads) the offset the pulse stream adds back to every source's lengths. A longer
// cycle is a stretch without pulses, whose time the pulse stream keeps.
#include "reader/audio_input.h"

#include <algorithm>
#include <cmath>

#include "common/cbm_tape.h"
#include "reader/reader.h"

namespace reader {

namespace {

// Rates at which the old cycle search's arithmetic worked, kept for every file: below, a tape's
// shortest pulse is less than two samples.
constexpr std::uint32_t kLowestSampleRate = 1730;
constexpr std::uint32_t kHighestSampleRate = 441000;
constexpr std::uint16_t kWavFormatALaw = 6;
constexpr std::uint16_t kWavFormatMuLaw = 7;
constexpr std::size_t kWavFormatTagOffset = 20;
// More channels than any recording of a tape has.
constexpr int kMostChannels = 32;

// The old cycle search took 37 units off a cycle's time, and its timing, found a quarter sample
// late at the start and interpolated at the end only, lost 2.3 units more on tapeout's WAVs at
// 44100 Hz: off the exact time, the same offset gives every pulse its length there, and the speeds
// and screens made with those lengths keep their meaning.
constexpr double kWavOffset = 39.3;
constexpr std::int32_t kLargestFileLength = 255;
// About 6 ms: three times the C16/+4's long pulse; a longer cycle is a stretch without signal.
constexpr std::int64_t kWidestLength = 2047;

// The look ahead at the file's start, for the channels and for the polarity: far enough to pass a
// first leader that begins after some silence, short enough to cost little.
constexpr double kLookAheadSeconds = 60;
// A channel with this many regular cycles carries a leader beyond doubt.
constexpr std::uint32_t kClearlyATape = 4096;
// Another channel joins the mix when it has at least this share of the best one's regular cycles
// and follows it this closely (as a correlation, either sign).
constexpr double kJoinShare = 0.5;
constexpr double kJoinCorrelation = 0.7;
// The edges one block can give: one a sample at the most.
constexpr std::size_t kBlockEdges = EdgeDetector::kBlockSamples;
// A search that meets the file's end twice in one call has been through all of it.
constexpr std::uint32_t kRewindsPerFruitlessSearch = 2;

std::string_view ChannelName(int channel, int channels) {
  if (channels == 2) return channel == 0 ? "LEFT" : "RIGHT";
  return {};
}

std::string ChannelNote(const std::vector<float>& weights) {
  const int channels = static_cast<int>(weights.size());
  std::vector<int> used;
  for (int c = 0; c < channels; ++c) {
    if (weights[static_cast<std::size_t>(c)] != 0) used.push_back(c);
  }
  if (channels == 2) {
    return used.size() == 2 ? "BOTH CHANNELS MIXED"
                            : std::string(ChannelName(used[0], 2)) + " CHANNEL";
  }
  std::string note = used.size() == 1 ? "CHANNEL " : "CHANNELS ";
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (i != 0) note += i + 1 == used.size() ? " AND " : ", ";
    note += std::to_string(used[i] + 1);
  }
  if (used.size() > 1) note += " MIXED";
  return note + " OF " + std::to_string(channels);
}

// Two channels' frames as their mix: every frame of a stereo recording passes here.
CBMTAPE_PER_SAMPLE void MixTwo(const float* frames, float left, float right, float* out,
                               std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = left * frames[2 * i] + right * frames[2 * i + 1];
}

// One block from the source, as the detector's one signal, and its edges (those asked for) after
// those not taken yet; false at the end of the file (or when it can no longer be read), which this
// step does not act on.
bool ReadBlock(AudioInputState& a, Edges which = Edges::Both) {
  const int channels = a.source->Channels();
  const std::span<float> out = a.detector->Space();
  std::size_t got = 0;
  if (channels == 1) {
    got = a.source->Read(out);
  } else {
    got = a.source->Read(a.frames);
    const float* f = a.frames.data();
    const auto step = static_cast<std::size_t>(channels);
    if (a.only >= 0) {
      // One channel: no mix to make.
      const auto c = static_cast<std::size_t>(a.only);
      for (std::size_t i = 0; i < got; ++i) out[i] = f[i * step + c];
    } else if (step == 2) {
      MixTwo(f, a.weights[0], a.weights[1], out.data(), got);
    } else {
      for (std::size_t i = 0; i < got; ++i) {
        float v = 0;
        for (std::size_t c = 0; c < step; ++c) v += a.weights[c] * f[i * step + c];
        out[i] = v;
      }
    }
  }
  a.detector->Commit(got);
  a.detector->Detect(a.edges, which);
  return got != 0;
}

// The channels that carry the tape: the one with the most regular cycles at the file's start, and
// with it every other that carries the same signal (mixed the same way up and at the same level).
// Where none shows a tape, all of them mixed.
void ChooseChannels(AudioInputState& a) {
  SampleSource& source = *a.source;
  const int channels = source.Channels();
  const auto count = static_cast<std::size_t>(channels);
  const std::uint32_t rate = source.Rate();
  const auto frames = static_cast<std::size_t>(kLookAheadSeconds * rate);

  a.weights.assign(count, 1.0f / static_cast<float>(channels));
  if (!source.Rewind()) return;
  // First look: every channel's regular cycles and level.
  std::vector<EdgeDetector> detectors(count, EdgeDetector(rate));
  std::vector<RegularityCount> regular(count, RegularityCount(rate));
  std::vector<double> sum(count), squares(count);
  std::size_t seen = 0;
  std::uint32_t best = 0;
  std::vector<SignalEdge> edges;
  while (seen < frames && best < kClearlyATape) {
    const std::size_t got = source.Read(a.frames);
    if (got == 0) break;
    for (std::size_t c = 0; c < count; ++c) {
      std::span<float> space = detectors[c].Space();
      for (std::size_t i = 0; i < got; ++i) {
        const float v = a.frames[i * count + c];
        space[i] = v;
        sum[c] += v;
        squares[c] += double{v} * v;
      }
      detectors[c].Commit(got);
      edges.clear();
      detectors[c].Detect(edges);
      for (const SignalEdge& edge : edges) regular[c].Add(edge);
      best = std::max(best, regular[c].Count());
    }
    seen += got;
  }
  if (seen == 0 || best == 0) {
    (void)source.Rewind();
    return;
  }
  a.weights.assign(count, 0.0f);
  std::size_t lead = 0;
  for (std::size_t c = 0; c < count; ++c) {
    if (regular[c].Count() > regular[lead].Count()) lead = c;
  }
  const auto n = static_cast<double>(seen);
  const auto deviation = [&](std::size_t c) {
    return std::sqrt(std::max(squares[c] / n - (sum[c] / n) * (sum[c] / n), 0.0));
  };
  std::vector<std::size_t> candidates;
  for (std::size_t c = 0; c < count; ++c) {
    if (c != lead && regular[c].Count() >= kJoinShare * regular[lead].Count() && deviation(c) > 0) {
      candidates.push_back(c);
    }
  }
  a.weights[lead] = 1.0f;
  if (!candidates.empty() && deviation(lead) > 0) {
    // Second look, over the same frames: how closely each candidate follows the lead.
    (void)source.Rewind();
    std::vector<double> cross(candidates.size());
    std::size_t again = 0;
    while (again < seen) {
      const std::size_t got = std::min(source.Read(a.frames), seen - again);
      if (got == 0) break;
      for (std::size_t i = 0; i < got; ++i) {
        const float* frame = a.frames.data() + i * count;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
          cross[k] += double{frame[lead]} * frame[candidates[k]];
        }
      }
      again += got;
    }
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const std::size_t c = candidates[k];
      const double covariance = cross[k] / n - (sum[lead] / n) * (sum[c] / n);
      const double correlation = covariance / (deviation(lead) * deviation(c));
      if (std::abs(correlation) >= kJoinCorrelation) {
        // Brought to the lead's level and sign, so the copies add up.
        a.weights[c] =
            static_cast<float>(std::copysign(deviation(lead) / deviation(c), correlation));
      }
    }
  }
  float total = 0;
  for (float w : a.weights) total += std::abs(w);
  for (float& w : a.weights) w /= total;
  (void)source.Rewind();
}

// The detector and the mix for the source just opened.
void TakeSource(AudioInputState& a);

// The next edge of the detector, reading blocks as it needs them; false when the search gives up
// for now: Esc was pressed, or the file has been played through without an edge (only in the
// modes that replay it). At the end of a load's file the load stops here.
bool NextEdge(Reader& r, SignalEdge& edge, Edges which) {
  AudioInputState& a = r.audio;
  if (a.taken < a.edges.size()) [[likely]] {
    edge = a.edges[a.taken++];
    return true;
  }
  const std::uint32_t rewindsAtStart = a.rewinds;
  while (a.taken == a.edges.size()) {
    a.taken = 0;
    a.edges.clear();
    // What the look ahead held goes once it is taken.
    if (a.edges.capacity() > kBlockEdges) a.edges.shrink_to_fit();
    if (!ReadBlock(a, which)) {
      // Esc pressed before the end is seen stops the load as Esc does (the look ahead may have
      // read a short file to its end before the first pulse was asked for).
      if (common::EscPressed(r.console)) return false;
      // A recording that gives nothing more has no end of its own: its card stopped.
      if (a.live) EndOnCardFailure(r);
      if (!ReplaysAtEnd(r.settings)) {
        CloseSignalFile(r);
        r.settings.InputEnded = true;
        StopLoad(r);
        return false;
      }
      ++a.rewinds;
      // A file that has no sample to replay gives nothing but the look at Esc.
      if (!a.source->Rewind() || !ReadBlock(a, which)) return false;
    }
    if (a.taken < a.edges.size()) break;
    if (a.rewinds - rewindsAtStart >= kRewindsPerFruitlessSearch) return false;
    if (common::EscPressed(r.console)) return false;
  }
  edge = a.edges[a.taken++];
  return true;
}

}  // namespace

std::string OpenAudioInput(Reader& r, std::span<const std::uint8_t> head) {
  AudioInputState& a = r.audio;
  pc::DosFiles& files = r.pc.Files();
  const common::WavHeader wav = common::ParseWavHeader(head);
  // Bytes the file does not have count as 0, as for the header checks.
  const std::uint16_t tag =
      head.size() >= kWavFormatTagOffset + 2 ? common::ReadWord(head, kWavFormatTagOffset) : 0;
  a = AudioInputState{};
  if (wav.check == common::WavHeaderCheck::Valid && tag != kWavFormatALaw &&
      tag != kWavFormatMuLaw) {
    if (wav.sampleRate < kLowestSampleRate || wav.sampleRate > kHighestSampleRate) {
      return " - is not a WAV file of 1730 to 441000 Hz";
    }
    a.source = MakeByteWavSource(files, r.file.file, r.file.InputBuffer, wav.sampleRate,
                                 common::kWavReaderDataOffset);
  } else {
    std::string why;
    a.source = OpenSndfileSource(files, r.file.file, why);
    if (!a.source) {
      return wav.check == common::WavHeaderCheck::NotWav
                 ? " - is not a valid WAV file"
                 : " - is not a WAV file tapeget can read (" + why + ")";
    }
    if (a.source->Rate() < kLowestSampleRate || a.source->Rate() > kHighestSampleRate) {
      a.source.reset();
      return " - is not a WAV file of 1730 to 441000 Hz";
    }
    // Each channel is looked at on its own for the tape: a header may claim a thousand.
    if (a.source->Channels() > kMostChannels) {
      a.source.reset();
      return " - is not a WAV file tapeget can read (more than " + std::to_string(kMostChannels) +
             " channels)";
    }
  }
  TakeSource(a);
  return {};
}

void UseAudioSource(Reader& r, std::unique_ptr<SampleSource> source) {
  AudioInputState& a = r.audio;
  a = AudioInputState{};
  a.source = std::move(source);
  a.live = true;
  TakeSource(a);
}

namespace {

void TakeSource(AudioInputState& a) {
  const std::uint32_t rate = a.source->Rate();
  const auto channels = static_cast<std::size_t>(a.source->Channels());
  a.frames.assign(EdgeDetector::kBlockSamples * channels, 0.0f);
  a.detector.emplace(rate);
  a.unitsPerSample = PulseUnitsPerSample(rate);
  a.weights.assign(channels, 1.0f);
  if (channels > 1) {
    ChooseChannels(a);
    a.note = ChannelNote(a.weights);
    if (static_cast<std::size_t>(std::count(a.weights.begin(), a.weights.end(), 0.0f)) + 1 ==
        a.weights.size()) {
      a.only = static_cast<int>(
          std::find_if(a.weights.begin(), a.weights.end(), [](float w) { return w != 0; }) -
          a.weights.begin());
    }
  }
}

}  // namespace

void FindPolarity(Reader& r, bool forced) {
  AudioInputState& a = r.audio;
  if (forced) return;
  const std::uint32_t rate = a.source->Rate();
  PolarityJudge judge(rate);
  const double until = kLookAheadSeconds * rate;
  while (!judge.Decided() && a.detector->Now() < until) {
    const std::size_t judged = a.edges.size();
    // At the file's end the judgement stops; the pulses decide how the end is met.
    if (!ReadBlock(a)) break;
    // The tape plays meanwhile, for as long as the leader lasts: the screen is kept up to date,
    // and Esc still stops it.
    if (a.live) {
      r.pc.Idle();
      if (common::EscPressed(r.console)) {
        StopLoad(r);
        break;
      }
    }
    for (std::size_t i = judged; i < a.edges.size(); ++i) judge.Add(a.edges[i]);
  }
  // The polarity the reader takes by default has pulses start at the rising edges of the file's
  // signal (tapeout's WAVs, written the same way up by default).
  if (judge.Decided() && !judge.RisingStarts()) {
    r.settings.PolarityMask ^= 0xFF;
    a.note += a.note.empty() ? "INVERTED" : ", INVERTED";
  }
}

void RestartAudioInput(Reader& r) {
  AudioInputState& a = r.audio;
  if (!a.source) return;
  // A file that cannot go back is read on from where it is; its times still start anew.
  (void)a.source->Rewind();
  a.detector->Restart();
  a.edges = {};
  a.taken = 0;
  a.lastEdge = {};
  a.lastEdgeUnits = {};
  a.accountedUntil = 0;
}

std::uint8_t WavPulse(Reader& r) {
  AudioInputState& a = r.audio;
  // PolarityMask 255, the default, times the pulses from the rising edges of the file's signal; 0
  // from the falling ones.
  const std::size_t direction = (r.settings.PolarityMask & 0x80) != 0 ? 1 : 0;
  if (direction != a.direction) {
    // The polarity changed (a key on the calibration screen): the edges of the other direction
    // have not been timed since the look ahead, and the next pulse starts at the last boundary
    // known.
    a.lastEdge[direction] = a.lastEdge[a.direction];
    a.lastEdgeUnits[direction] = a.lastEdgeUnits[a.direction];
    a.direction = direction;
  }
  // Only the edges that start this polarity's pulses are timed (those the look ahead found are
  // of both directions).
  const Edges which = direction == 1 ? Edges::Rising : Edges::Falling;
  SignalEdge edge;
  for (;;) {
    if (!NextEdge(r, edge, which)) {
      // No pulse for now; the next one is still timed from the last edge.
      const double now = a.detector->Now();
      const double from = std::max(a.lastEdge[direction], a.accountedUntil);
      a.accountedUntil = now;
      r.pulses.WidePulse = 0;
      r.pulses.GapExact = true;
      r.pulses.GapUnits = static_cast<std::uint32_t>(
          std::clamp((now - from) * a.unitsPerSample, 0.0, double{UINT32_MAX}));
      return 0;
    }
    const std::size_t edgeDirection = edge.rising ? 1 : 0;
    const double start = a.lastEdge[edgeDirection];
    a.lastEdge[edgeDirection] = edge.time;
    // The edge's time in whole units since the signal's start: whole lengths taken between such
    // times add up to the signal's time exactly, a leader of equal pulses included.
    const std::int64_t startUnits = a.lastEdgeUnits[edgeDirection];
    const auto endUnits = static_cast<std::int64_t>(edge.time * a.unitsPerSample + 0.5);
    a.lastEdgeUnits[edgeDirection] = endUnits;
    if (edgeDirection != direction) continue;
    const double units = (edge.time - start) * a.unitsPerSample;
    // The whole length takes off what the pulse stream adds back for every source, so that the
    // lengths add up to the signal's time (a dropout's stretch is placed right among them); the
    // 8-bit one is the time to the nearest unit less the old cycle search's offset.
    const std::int64_t whole = endUnits - startUnits - kPulseTimeOffset;
    if (whole >= 1 && whole <= kWidestLength) {
      const auto length = static_cast<std::int32_t>(units + (0.5 - kWavOffset));
      r.pulses.WidePulse = static_cast<PulseUnits>(whole);
      r.pulses.GapUnits = 0;
      return length >= 1 && length <= kLargestFileLength ? static_cast<std::uint8_t>(length) : 0;
    }
    // A stretch without pulses, timed to the sample.
    r.pulses.WidePulse = 0;
    r.pulses.GapExact = true;
    const double gapFrom = std::max(start, a.accountedUntil);
    r.pulses.GapUnits = static_cast<std::uint32_t>(
        std::clamp((edge.time - gapFrom) * a.unitsPerSample, 0.0, double{UINT32_MAX}));
    return 0;
  }
}

}  // namespace reader
