// The signal from a file: a TAP file (one byte per pulse) or an 8-bit mono WAV file (one pulse per
// cycle found in the samples), read through one buffer and turned into pulse lengths.
//
// What is read of the two files (their full layouts are in common/cbm_tape.h):
//   TAP   0 "C64-TAPE-RAW"   12 version   20.. one byte per pulse in TAP units (8 Commodore
//         cycles); a 0 byte is a stretch without pulses, in versions 1 and 2 followed by the
//         stretch's length in cycles, 24 bits. Version 2 gives each half of a pulse a byte (or
//         a stretch) of its own: two of them make the pulse the other versions store as one.
//   WAV   0 "RIFF"   8 "WAVEfmt"   22 channels (low byte)   24 sample rate   32 block alignment
//         (low byte)   64.. unsigned 8-bit samples around 128. The chunks are not walked: the
//         samples are taken from byte 64 on, whatever the header's own length.
//
// Lengths leave here in pulse units, 0..255, 0 meaning no pulse. A TAP unit counts 2.7 pulse units,
// less an offset of 32. A WAV cycle runs from one falling crossing of 110 to the next, timed in
// quarter samples (two stages that each put the mean between two values) and scaled by the sample
// rate, all in 16-bit arithmetic whose wraps the decoder's thresholds were made with.

#include <array>
#include <bit>
#include <cstring>

#include "common/text.h"
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::size_t kCheckedHeaderBytes = 64;
// Where a file that plays over and over starts again: 12 pulses into a TAP file's data, inside a
// WAV file's header.
constexpr std::uint64_t kReplayOffset = 32;

// TAP: 2.7 pulse units per TAP unit, less 32.
constexpr unsigned kTapScaleNumerator = 27;
constexpr unsigned kTapScaleDenominator = 10;
constexpr unsigned kTapOffset = 32;

// WAV: 441000 divided by the rate is RateFactor, kept in 8 bits; outside these rates it is 0 or
// no longer fits, and every length would be 0 or wrong.
constexpr std::uint32_t kRateFactorDividend = 441000;
constexpr std::uint32_t kLowestSampleRate = 1730;
constexpr std::uint32_t kHighestSampleRate = kRateFactorDividend;  // RateFactor 1
constexpr std::uint8_t kRisingLevel = 128;
constexpr std::uint8_t kFallingLevel = 110;
constexpr std::uint16_t kQuarterScale = 10;
constexpr std::uint16_t kCrossingWeight = 5;
constexpr std::uint16_t kStepsPerUnit = 13;
constexpr std::uint16_t kWavOffset = 37;
constexpr std::uint16_t kLargestFileLength = 255;
// A TAP byte's longest pulse in pulse units: what a version 0 pause is known to exceed.
constexpr std::uint32_t kLongestTapByteUnits = 255 * kTapScaleNumerator / kTapScaleDenominator;
// About 6 ms: three times the C16/+4's long pulse; a longer cycle is a stretch without signal.
constexpr std::int64_t kWidestWavLength = 2047;
// A search that meets the file's end twice in one call has been through all of it without
// finding its crossing.
constexpr std::uint32_t kRewindsPerFruitlessSearch = 2;

void Line(Reader& r, std::string_view text = {}) {
  r.pc.DosPrint(text);
  r.pc.DosPrint("\r\n");
}

void CloseSignalFile(Reader& r) {
  FileSourceState& f = r.file;
  if (f.file == pc::kNoHandle) return;
  // Opened for reading only: a failing close loses nothing.
  (void)r.pc.Files().Close(f.file);
  f.file = pc::kNoHandle;
}

// A refused file is closed at once: the next name may be the same file, mended meanwhile.
void Refuse(Reader& r, const std::string& message, bool fromCommandLine) {
  CloseSignalFile(r);
  Line(r, message);
  common::Beep(r.console);
  if (fromCommandLine) r.pc.Exit(pc::kExitError);
}

bool ReplaysAtEnd(const ReaderSettings& s) {
  return s.Param1 == "-V" || s.Param1 == "-M" || s.Param2 == "-M";
}

std::uint16_t ReadIntoBuffer(Reader& r) {
  FileSourceState& f = r.file;
  std::size_t got = 0;
  // A read error after the file was accepted has no message of its own: it ends the data as the
  // end of the file does.
  if (r.pc.Files().Read(f.file, f.InputBuffer, got) != pc::kDosOk) got = 0;
  return static_cast<std::uint16_t>(got);
}

// One doubling stage: each source value gives the value before it, then the mean of the two.
template <typename Source>
std::uint8_t Doubled(DoublingStage& stage, Source&& next) {
  if (stage.counter == 1) {
    stage.counter = 3;
    stage.previous = stage.current;
    stage.current = next();
    stage.middle = static_cast<std::uint8_t>((stage.previous + stage.current) / 2);
  }
  const std::uint8_t result = stage.counter == 3 ? stage.previous : stage.middle;
  --stage.counter;
  return result;
}

std::uint8_t NextQuarterSample(Reader& r) {
  FileSourceState& f = r.file;
  ++f.QuarterCount;
  return Doubled(f.secondStage,
                 [&] { return Doubled(f.firstStage, [&] { return ReadInputByte(r); }); });
}

// The cycle search's two moments: a value above 128 that rose, then one below 110 that fell.
enum class Edge : std::uint8_t { Rising, Falling };

template <Edge E>
bool Reached(unsigned now, unsigned before) {
  if constexpr (E == Edge::Rising) {
    return now > kRisingLevel && now > before;
  } else {
    return now < kFallingLevel && now < before;
  }
}

bool Reached(Edge edge, unsigned now, unsigned before) {
  return edge == Edge::Rising ? Reached<Edge::Rising>(now, before)
                              : Reached<Edge::Falling>(now, before);
}

// A stretch the search cannot end in: every value is at most 128 while a rise is sought, at least
// 110 while a fall is (a mean of two values on one side of a level stays there). It lasts while
// both stages' current values and the samples that follow stay on that side.
template <Edge E>
bool Quiet(unsigned value) {
  if constexpr (E == Edge::Rising) {
    return value <= kRisingLevel;
  } else {
    return value >= kFallingLevel;
  }
}

// The first sample from `pos` on (below `end`) that is not Quiet, or `end`: eight at a time, each
// byte's test done on all of them at once.
template <Edge E>
std::size_t QuietUntil(const std::uint8_t* bytes, std::size_t pos, std::size_t end,
                       std::uint8_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x80 * kOnes;
    constexpr std::uint64_t kLow = 0x7F * kOnes;
    const std::uint64_t masks = mask * kOnes;
    for (; pos + sizeof(std::uint64_t) <= end; pos += sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + pos, sizeof word);
      word ^= masks;
      // Per byte, the low seven bits plus an amount carry into the top bit exactly when they
      // reach a level (and never into the next byte): above 128 is the top bit and one of the
      // others; below 110 is neither the top bit nor low bits of 110 or more.
      std::uint64_t loud = 0;
      if constexpr (E == Edge::Rising) {
        loud = word & ((word & kLow) + kLow) & kHigh;
      } else {
        loud = ~(word | ((word & kLow) + (0x80 - kFallingLevel) * kOnes)) & kHigh;
      }
      if (loud != 0) return pos + static_cast<std::size_t>(std::countr_zero(loud)) / 8;
    }
  }
  while (pos < end && Quiet<E>(bytes[pos] ^ mask)) ++pos;
  return pos;
}

// When both stages stand at a sample's start (counters 1) with current values c2 (second) and c1
// (first), the next sample s gives the four values
//   c2,  (c2 + c1) / 2,  c1,  (c1 + (c1 + s) / 2) / 2
// and leaves both stages at the next sample's start with c1 := s and c2 := (c1 + s) / 2. So the
// search runs along the buffer with two held values, and the stages' fields are written only where
// it stops.
struct SampleValues {
  unsigned c2 = 0, c1 = 0, s = 0;
  std::array<unsigned, 5> v{};  // v[1..4] the sample's values, v[0] the one before them
};

DoublingStage Stage(unsigned counter, unsigned previous, unsigned middle, unsigned current) {
  return DoublingStage{static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(previous),
                       static_cast<std::uint8_t>(middle), static_cast<std::uint8_t>(current)};
}

// The search's place between two samples: the buffer position, the stages' current values (and the
// first stage's previous one), the last two values and the count of them.
struct Walk {
  const std::uint8_t* bytes;
  std::size_t pos, fill;
  std::uint8_t mask;
  unsigned c2, c1, c1Before, now, before;
  std::uint16_t quarters;

  // Past the whole of `x`, of which `taken` values had been counted before.
  void Past(const SampleValues& x, int taken) {
    before = x.v[3];
    now = x.v[4];
    c1Before = x.c1;
    c2 = (x.c1 + x.s) / 2;
    c1 = x.s;
    quarters = static_cast<std::uint16_t>(quarters + 4 - taken);
  }
};

// The first of the sample's values from `from` on at which E is reached, or 0.
template <Edge E>
int ReachedIn(const SampleValues& x, int from) {
  for (int at = from; at <= 4; ++at) {
    if (Reached<E>(x.v[at], x.v[at - 1])) return at;
  }
  return 0;
}

// Walks the buffer until E is reached: the sample and its value's index (1..4), or 0 with the
// walk past the buffer's last sample.
template <Edge E>
int WalkUntil(Walk& w, SampleValues& x) {
  while (w.pos < w.fill) {
    if (Quiet<E>(w.c1) && Quiet<E>(w.c2)) {
      // Over quiet samples only the last two matter: they are the stages' current values, and
      // the last one's four values are the search's last two.
      const std::size_t loud = QuietUntil<E>(w.bytes, w.pos, w.fill, w.mask);
      if (loud - w.pos >= 2) {
        const unsigned a = w.bytes[loud - 2] ^ w.mask;
        const unsigned b = w.bytes[loud - 1] ^ w.mask;
        w.quarters = static_cast<std::uint16_t>(w.quarters + 4 * (loud - w.pos));
        w.c1Before = a;
        w.c1 = b;
        w.c2 = (a + b) / 2;
        w.before = a;
        w.now = (a + w.c2) / 2;
        w.pos = loud;
        if (w.pos == w.fill) break;
      }
    }
    // A whole sample, its four values tested one after another without an array.
    const unsigned s = w.bytes[w.pos++] ^ w.mask;
    const unsigned v1 = w.c2;
    const unsigned v2 = (w.c2 + w.c1) / 2;
    const unsigned v3 = w.c1;
    const unsigned m1 = (w.c1 + s) / 2;
    const unsigned v4 = (w.c1 + m1) / 2;
    const int at = Reached<E>(v1, w.now) ? 1
                   : Reached<E>(v2, v1)  ? 2
                   : Reached<E>(v3, v2)  ? 3
                   : Reached<E>(v4, v3)  ? 4
                                         : 0;
    if (at != 0) {
      x = {w.c2, w.c1, s, {w.now, v1, v2, v3, v4}};
      return at;
    }
    w.before = v3;
    w.now = v4;
    w.c1Before = w.c1;
    w.c2 = m1;
    w.c1 = s;
    w.quarters = static_cast<std::uint16_t>(w.quarters + 4);
  }
  return 0;
}

// How many of the current sample's four values the stages have given: 0 at a sample's start.
int ValuesTaken(const FileSourceState& f) {
  if (f.firstStage.counter == 1) return f.secondStage.counter == 1 ? 0 : 3;
  return f.secondStage.counter == 2 ? 1 : 2;
}

// The sample the stages are in the middle of, `taken` (1..3) of its values given: the first stage
// holds the sample, the mean and the value before it; the second stage the second value's pair
// until its second fetch, then the fourth value's.
SampleValues BegunSample(const FileSourceState& f, int taken) {
  SampleValues x;
  x.c1 = f.firstStage.previous;
  x.s = f.firstStage.current;
  x.c2 = f.secondStage.previous;  // meaningful before the second fetch only
  if (taken < 3) {
    x.v[2] = f.secondStage.middle;
    x.v[3] = f.secondStage.current;
    x.v[4] = (x.c1 + f.firstStage.middle) / 2;
  } else {
    x.v[4] = f.secondStage.middle;
  }
  x.v[taken] = f.valueNow;
  return x;
}

// The rest of the cycle search (`edge` the half it is in) along the buffer from BufferPos, a
// sample begun before first. True when the cycle's fall was found, with every field as the stages
// taken one value at a time would have left it; false when the buffer ran out first, with the
// stages at the next sample's start, the buffer empty and `edge` the half the search has reached.
bool SearchWholeSamples(FileSourceState& f, std::uint8_t mask, Edge& edge) {
  Walk w{
      f.InputBuffer.data(), f.BufferPos,           f.fill,     mask,          f.secondStage.current,
      f.firstStage.current, f.firstStage.previous, f.valueNow, f.valueBefore, f.QuarterCount};
  SampleValues x;
  int taken = ValuesTaken(f);
  int at = 0;  // where in `x` the fall was found
  if (taken != 0) {
    x = BegunSample(f, taken);
    if (edge == Edge::Rising) {
      if (const int rise = ReachedIn<Edge::Rising>(x, taken + 1); rise != 0) {
        edge = Edge::Falling;
        at = ReachedIn<Edge::Falling>(x, rise + 1);
      }
    } else {
      at = ReachedIn<Edge::Falling>(x, taken + 1);
    }
    if (at == 0) w.Past(x, taken);
  }
  if (at == 0 && edge == Edge::Rising) {
    taken = 0;
    const int rise = WalkUntil<Edge::Rising>(w, x);
    if (rise != 0) {
      edge = Edge::Falling;
      at = ReachedIn<Edge::Falling>(x, rise + 1);
      if (at == 0) w.Past(x, 0);
    }
  }
  if (at == 0 && edge == Edge::Falling) {
    taken = 0;
    at = WalkUntil<Edge::Falling>(w, x);
  }
  if (at != 0) {
    // Both stages as they stand after the sample's value `at`; the second stage's values before
    // its second fetch are needed only for `at` 1 and 2.
    const unsigned m1 = (x.c1 + x.s) / 2;
    f.firstStage = Stage(at <= 2 ? 2 : 1, x.c1, m1, x.s);
    f.secondStage = at <= 2 ? Stage(at == 1 ? 2 : 1, x.c2, x.v[2], x.c1)
                            : Stage(at == 3 ? 2 : 1, x.c1, x.v[4], m1);
    f.valueBefore = static_cast<std::uint8_t>(x.v[at - 1]);
    f.valueNow = static_cast<std::uint8_t>(x.v[at]);
    f.QuarterCount = static_cast<std::uint16_t>(w.quarters + at - taken);
    if (taken == 0) {
      f.BufferPos = static_cast<std::uint16_t>(w.pos < w.fill ? w.pos : kInputBufferSize);
    }
    return true;
  }
  f.BufferPos = kInputBufferSize;
  f.firstStage = Stage(1, w.c1Before, w.c2, w.c1);
  f.secondStage = Stage(1, w.c1Before, w.now, w.c2);
  f.valueBefore = static_cast<std::uint8_t>(w.before);
  f.valueNow = static_cast<std::uint8_t>(w.now);
  f.QuarterCount = w.quarters;
  return false;
}

// The clock a TAP file's pulse bytes count in, when the header names a machine whose clock is
// not the C64's; 0 for a file read as the C64's, as every file without such a name is.
std::uint32_t ForeignClock(const common::TapHeader& tap) {
  if (tap.platform == common::kTapPlatformVic20 || tap.platform == common::kTapPlatformC16) {
    return common::TapPlatformClock(tap.platform, tap.video);
  }
  return 0;
}

// The same length without the 16-bit wraps and without the 8-bit limit; 0 (no pulse) for a cycle
// that is no tape pulse at all, shorter than the offset or longer than any pulse of any machine.
PulseUnits WideWavLength(std::uint16_t quarters, std::uint8_t rateFactor, std::uint8_t valueNow) {
  std::int64_t d = std::int64_t{quarters} * kQuarterScale * rateFactor / 4;
  d -= std::int64_t{kCrossingWeight} * (std::int64_t{kFallingLevel} - valueNow);
  d = d / kStepsPerUnit - kWavOffset;
  return d >= 1 && d <= kWidestWavLength ? static_cast<PulseUnits>(d) : 0;
}

// A pulse byte's lengths under the file's header; 0 is a pause and never looked up.
TapByteLengths TapLengthsOf(const common::TapHeader& tap, std::uint32_t b) {
  // Another machine's cycles become the C64's before the scale: the classes were made for them.
  const std::uint32_t clock = ForeignClock(tap);
  const std::uint32_t scaled =
      clock == 0 ? b * kTapScaleNumerator / kTapScaleDenominator
                 : static_cast<std::uint32_t>(std::uint64_t{b} * kTapScaleNumerator *
                                              common::kClockC64Pal /
                                              (std::uint64_t{kTapScaleDenominator} * clock));
  TapByteLengths lengths;
  // The whole length keeps a pulse shorter than the offset as the shortest there is, not as a
  // wrapped long one.
  lengths.wide = static_cast<PulseUnits>(scaled > kTapOffset ? scaled - kTapOffset : 1);
  lengths.narrow = static_cast<std::uint8_t>((scaled - kTapOffset) & 0xFF);
  return lengths;
}

}  // namespace

void OpenSignalFile(Reader& r) {
  ReaderSettings& s = r.settings;
  FileSourceState& f = r.file;
  pc::DosFiles& files = r.pc.Files();
  s.FileSource = true;
  for (;;) {
    Line(r);
    const bool fromCommandLine = !s.SignalFileArg.empty();
    if (fromCommandLine) {
      s.SignalFileName = s.SignalFileArg;
    } else {
      s.SignalFileName = common::Ask(r.console, s.TapSource ? "TAP file ?" : "WAV file ?");
      if (s.SignalFileName.empty()) r.pc.Exit(pc::kExitOk);
      Line(r);
    }
    const std::string& name = s.SignalFileName;
    CloseSignalFile(r);
    if (files.Open(name, pc::DosAccess::Read, f.file) != pc::kDosOk) {
      f.file = pc::kNoHandle;
      Refuse(r, "File not found - " + name, fromCommandLine);
      continue;
    }
    // The first save would overwrite the tape being read, and the rest of it with the save.
    if (!r.output.OutputPath.empty() && files.SameFile(name, r.output.OutputPath)) {
      Refuse(r, name + " - is the output file as well, choose another output name",
             fromCommandLine);
      continue;
    }
    f.InputBuffer.assign(kInputBufferSize, 0);
    f.BufferPos = kInputBufferSize;
    f.fill = 0;
    s.InputEnded = false;
    std::size_t got = 0;
    // A header that cannot be read is refused as one that is not there.
    if (files.Read(f.file, std::span(f.InputBuffer).first(kCheckedHeaderBytes), got) !=
        pc::kDosOk) {
      got = 0;
    }
    const std::span<const std::uint8_t> head(f.InputBuffer.data(), got);
    if (s.TapSource) {
      f.tap = common::ParseTapHeader(head);
      if (f.tap.check == common::TapHeaderCheck::NotTap) {
        Refuse(r, name + " - is not a valid TAP file", fromCommandLine);
        continue;
      }
      r.source = f.tap.version == common::kTapVersionHalfWaves ? SourceKind::TapHalfWaveFile
                                                               : SourceKind::TapFile;
      for (std::size_t b = 1; b < f.tapLengths.size(); ++b) {
        f.tapLengths[b] = TapLengthsOf(f.tap, static_cast<std::uint8_t>(b));
      }
      // From the first pulse byte: starting behind the 64 header bytes checked would drop 44
      // pulses, enough to cut a short leader.
      RepositionInput(r, common::kTapHeaderSize);
      return;
    }
    const common::WavHeader wav = common::ParseWavHeader(head);
    if (wav.check == common::WavHeaderCheck::NotWav) {
      Refuse(r, name + " - is not a valid WAV file", fromCommandLine);
      continue;
    }
    if (wav.check == common::WavHeaderCheck::NotMono8Bit) {
      Refuse(r, name + " - is not an 8-bit mono WAV file", fromCommandLine);
      continue;
    }
    // The rate field's 32 bits: a rate above 65535 Hz taken by its low half alone would give a
    // wrong scale.
    if (wav.sampleRate < kLowestSampleRate || wav.sampleRate > kHighestSampleRate) {
      Refuse(r, name + " - is not a WAV file of 1730 to 441000 Hz", fromCommandLine);
      continue;
    }
    f.RateFactor = static_cast<std::uint8_t>(kRateFactorDividend / wav.sampleRate);
    r.source = SourceKind::WavFile;
    AskPolarity(r);
    RepositionInput(r, common::kWavReaderDataOffset);
    return;
  }
}

void RepositionInput(Reader& r, std::uint64_t offset) {
  FileSourceState& f = r.file;
  f.BufferPos = kInputBufferSize;
  std::uint64_t position = 0;
  // Seeking a file open for reading fails only on a bad handle; the next read then ends the data.
  (void)r.pc.Files().Seek(f.file, static_cast<std::int64_t>(offset), pc::DosSeekOrigin::Start,
                          position);
}

std::uint8_t ReadInputByteRefilling(Reader& r) {
  FileSourceState& f = r.file;
  if (f.BufferPos == kInputBufferSize) {
    RefillInput(r);
    f.BufferPos = 0;
  }
  // Nothing to read even after a rewind (a file that ends before byte 33, where a replay starts): a
  // 0 byte, which is no pulse in a TAP file and no crossing in a WAV file.
  std::uint8_t value = f.fill == 0 ? 0 : f.InputBuffer[f.BufferPos];
  if (!r.settings.TapSource) value ^= r.settings.PolarityMask;
  ++f.BufferPos;
  if (f.BufferPos >= f.fill) f.BufferPos = kInputBufferSize;
  return value;
}

void RefillInput(Reader& r) {
  FileSourceState& f = r.file;
  ++f.refills;
  f.fill = ReadIntoBuffer(r);
  if (f.fill != 0) return;
  if (ReplaysAtEnd(r.settings)) {
    ++f.rewinds;
    RepositionInput(r, kReplayOffset);
    f.fill = ReadIntoBuffer(r);
    return;
  }
  CloseSignalFile(r);
  r.settings.InputEnded = true;
  StopLoad(r);
}

std::uint8_t TapPause(Reader& r) {
  const std::uint8_t version = r.file.tap.version;
  if (version == common::kTapVersionStretches || version == common::kTapVersionHalfWaves) {
    // The stretch's length belongs to the 0: three bytes that are no pulses.
    std::uint32_t cycles = 0;
    for (std::size_t i = 0; i < common::kTapLongPauseSize; ++i) {
      cycles |= std::uint32_t{ReadInputByte(r)} << (8 * i);
    }
    r.pulses.GapUnits =
        static_cast<std::uint32_t>(std::uint64_t{cycles} * kTapScaleNumerator /
                                   (kTapScaleDenominator * common::kCyclesPerTapUnit));
    r.pulses.GapExact = true;
  } else {
    // Version 0 tells only that the stretch was longer than any pulse byte.
    r.pulses.GapUnits = kLongestTapByteUnits;
    r.pulses.GapExact = false;
  }
  r.pulses.WidePulse = 0;
  return 0;
}

std::uint8_t TapHalfWavePulse(Reader& r) {
  std::uint32_t whole = 0;
  for (int half = 0; half < 2; ++half) {
    const std::uint8_t b = ReadInputByte(r);
    // A stretch without pulses ends the pulse it cuts into: no pulse.
    if (b == 0) return TapPause(r);
    whole += b;
  }
  if (whole < r.file.tapLengths.size()) {
    const TapByteLengths& lengths = r.file.tapLengths[whole];
    r.pulses.WidePulse = lengths.wide;
    return lengths.narrow;
  }
  // Longer than any pulse byte of the other versions: the C16/+4's search sees its whole length,
  // the 8-bit classes no pulse, as of a WAV cycle that long.
  r.pulses.WidePulse = TapLengthsOf(r.file.tap, whole).wide;
  return 0;
}

std::uint8_t WavPulse(Reader& r) {
  FileSourceState& f = r.file;
  const std::uint32_t rewindsAtStart = f.rewinds;
  std::uint32_t refillsSeen = f.refills;
  // A file without the crossing sought would keep the search here for ever (in the modes that
  // replay it) or for the whole file: at each refill the search looks whether it has been through
  // the file or whether Esc was pressed, and then gives no pulse, so the caller sees the Esc. The
  // last crossing stays, so a length found later is measured as it would have been.
  const auto giveUp = [&] {
    if (f.refills == refillsSeen) return false;
    refillsSeen = f.refills;
    if (f.rewinds - rewindsAtStart >= kRewindsPerFruitlessSearch) return true;
    return common::EscPressed(r.console);
  };
  const std::uint8_t mask = r.settings.TapSource ? 0 : r.settings.PolarityMask;
  Edge edge = Edge::Rising;
  for (;;) {
    // The walk along the buffer never refills: the first value of a sample the buffer does not
    // hold yet is taken one at a time, with its refill and the look at Esc and at the rewinds.
    const bool refillNext = ValuesTaken(f) == 0 && f.BufferPos >= f.fill;
    if (f.wavWholeSamples && !refillNext) {
      if (SearchWholeSamples(f, mask, edge)) break;
      continue;
    }
    f.valueBefore = f.valueNow;
    f.valueNow = NextQuarterSample(r);
    if (giveUp()) return 0;
    if (Reached(edge, f.valueNow, f.valueBefore)) {
      if (edge == Edge::Falling) break;
      edge = Edge::Falling;
    }
  }

  const auto quarters = static_cast<std::uint16_t>(f.QuarterCount - f.LastCrossing);
  r.pulses.WidePulse = WideWavLength(quarters, f.RateFactor, f.valueNow);
  // A cycle too long for a pulse is a stretch without signal (its quarter count may have wrapped).
  r.pulses.GapExact = true;
  r.pulses.GapUnits = r.pulses.WidePulse != 0
                          ? 0
                          : static_cast<std::uint32_t>(std::uint32_t{quarters} * kQuarterScale *
                                                       f.RateFactor / 4 / kStepsPerUnit);
  auto d = static_cast<std::uint16_t>(quarters * kQuarterScale);
  f.LastCrossing = f.QuarterCount;
  d = static_cast<std::uint16_t>(d * f.RateFactor);
  d = static_cast<std::uint16_t>(d >> 2);
  d = static_cast<std::uint16_t>(d - kCrossingWeight * (kFallingLevel - f.valueNow));
  d = static_cast<std::uint16_t>(d / kStepsPerUnit);
  d = static_cast<std::uint16_t>(d - kWavOffset);
  return d <= kLargestFileLength ? static_cast<std::uint8_t>(d) : 0;
}

}  // namespace reader
