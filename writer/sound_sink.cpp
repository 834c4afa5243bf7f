// The sound card sink: the WAV sink's samples played as they are made, so a datasette adapter or
// a tape deck on the card's output records the program directly.
//
// The wave fills a chunk of kSoundChunk samples; each full chunk becomes 16-bit frames (the
// unsigned 8-bit sample less its centre, times 256) and goes to the card, which holds at most
// kSoundQueueFrames not yet heard. While it has no room the transfer waits, looking for Esc, so
// the encoder, and with it the progress on the screen, keeps the pace of the sound. A transfer
// ended by Esc plays nothing more of the signal (the queued part is dropped, the trailer left
// out) and ends in a moment of silence. Gaps the card reports are counted and told at the end;
// a card that fails ends the transfer there.
#include <algorithm>
#include <array>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "writer/writer.h"

namespace writer {

namespace {

// The sample value 128, as the card takes it.
constexpr std::int16_t kSilentFrame = 0;

std::int16_t FrameOf(std::uint8_t sample) {
  return static_cast<std::int16_t>((sample - common::kWavCentre) * 256);
}

// The transfer is ending (Esc, a stop from outside, or the card failed): nothing more of the
// signal goes out.
bool Ending(const Writer& w, const SoundSink& sink) {
  return w.console.lastKeyCode == pc::kScanEsc || !sink.device->Failure().empty();
}

// Plays `samples`, waiting while the card has no room; Esc there ends the transfer. False when the
// card failed.
bool Feed(Writer& w, SoundSink& sink, std::span<const std::int16_t> samples, bool escStops) {
  pc::PcmPlayback& card = *sink.device;
  while (!samples.empty()) {
    const std::size_t queued = card.Queued();
    if (queued < kSoundQueueFrames) {
      const std::size_t room = kSoundQueueFrames - queued;
      samples = samples.subspan(card.Write(samples.first(std::min(room, samples.size()))));
    }
    if (!card.Failure().empty()) return false;
    if (samples.empty()) break;
    if (escStops && common::EscPressed(w.console)) FinishTransfer(w);
    w.pc.Idle();
  }
  return true;
}

}  // namespace

void SelectSoundDevice(Writer& w, std::string name) {
  w.settings.SoundDevice = std::move(name);
}

void ChooseSoundCard(Writer& w) {
  WriterSettings& s = w.settings;
  s.SoundOutput = true;
  std::string why;
  w.soundCard = w.pc.OpenPcmPlayback(s.SoundDevice, kSoundFormat, why);
  if (w.soundCard == nullptr) {
    StopWithError(w, "No sound card found - \"" + s.SoundDevice + "\": " + why);
  }
  common::writeLine(w.console);
  AskWavPolarityAndSpeed(w);
}

void SoundSink::Open(Writer& w) {
  writer = &w;
  frames.assign(kSoundChunk, kSilentFrame);
  wave.live = this;
  wave.StartWave(w, kSoundChunk, false);
}

void SoundSink::Play(std::span<const std::uint8_t> samples) {
  Writer& w = *writer;
  if (Ending(w, *this)) return;
  const std::size_t n = std::min(samples.size(), frames.size());
  std::transform(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), frames.begin(),
                 FrameOf);
  if (!Feed(w, *this, std::span<const std::int16_t>(frames).first(n), true)) FinishTransfer(w);
}

void SoundSink::Pause(Writer& w, const TapePause& pause) {
  if (Ending(w, *this)) return;
  if (pause.zeroCodes != 0) {
    wave.Pause(w, pause);
    return;
  }
  // A wait with no zero codes is the recorder's settle before the first pulse: a file needs none,
  // but a recorder behind the card starts its motor as the printer port's does.
  std::array<std::uint8_t, kSoundChunk> silence;
  silence.fill(common::kWavCentre);
  auto left =
      static_cast<WavSamples>(std::uint64_t{pause.wait.count} * common::kMicrosecondsPerWaitStep *
                              kSoundFormat.rate / 1000000);
  while (left > 0) {
    const WavSamples n = std::min(left, silence.size());
    wave.StoreSamples(silence.data(), n);
    left -= n;
  }
}

void SoundSink::AwaitRecorder(Writer& w) {
  for (;;) {
    if (common::EscPressed(w.console)) FinishTransfer(w);
    if (w.console.lastKeyCode == pc::kScanSpace) return;
    w.pc.Idle();
  }
}

SinkReport SoundSink::Finish(Writer& w) {
  pc::PcmPlayback& card = *device;
  if (!Ending(w, *this)) {
    Play(std::span<const std::uint8_t>(wave.sampleBuffer).first(wave.sampleFill));
  } else if (card.Failure().empty()) {
    card.Drop();
    const std::vector<std::int16_t> silence(kSoundEndFrames, kSilentFrame);
    (void)Feed(w, *this, silence, false);
  }
  wave.sampleFill = 0;
  card.Drain();
  SinkReport report;
  report.gaps = card.Underruns();
  report.words = card.Failure();
  if (report.gaps != 0 || !report.words.empty()) report.outcome = SinkReport::Outcome::Interrupted;
  return report;
}

}  // namespace writer
