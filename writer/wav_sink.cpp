// The WAV sink.
//
// WAV file: the 44-byte RIFF header of common/cbm_tape.h (PCM, mono, 44100 Hz, 8 bits; both size
// fields patched at the close), then unsigned 8-bit samples around the centre value 128.
//
// Each pulse is one cycle of a synthesised wave: a pulse of code c is computed as 4 x c
// "virtual" samples, of which only every 11th is written, so one code unit lasts 4/11 of a
// sample. The decimation counter runs on across pulses, which is why the same code yields either
// floor(4c/11) or ceil(4c/11) written samples. A zero code of a pause is a stretch of silence.
//
// The cosine is far too slow to evaluate per sample, and so is a call per virtual sample: the
// samples a tabled pulse writes depend only on its table and the counter's value when it starts,
// so they are computed once per shape and counter value and copied per pulse. PutSample stays the
// reference path (the header, the separator pulse) and the tables must agree with it byte for
// byte.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/cbm_tape.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr auto kSilenceVirtualSamples =
    static_cast<VirtualSamples>(common::kZeroCodeVirtualSamples);
constexpr std::uint8_t kCentre = common::kWavCentre;

// Virtual sample i (1..4c) of a pulse of code c, evaluated in exactly this order and with 1.5708,
// not pi/2: either change alters output bytes of some pulses.
std::uint8_t CosineSample(common::PulseCode code, VirtualSamples i) {
  const double n = static_cast<double>(kVirtualPerUnit * code);
  double x = 255.0 / n;
  x = x * i;
  x = x / 40.6;
  x = x + 1.5708;
  const double c = std::cos(x) * 110.0;
  return static_cast<std::uint8_t>(kCentre + static_cast<int>(std::trunc(c)));
}

}  // namespace

void PrepareWaveforms(Writer& w) {
  PrepareWaveforms(w, w.sink.emplace<WavSink>());
}

void PrepareWaveforms(Writer& w, WavSink& sink) {
  ActiveTiming& t = w.timing;
  std::array<common::PulseCode*, WavSink::kTables> codes = {
      &t.shortCode, &t.mediumCode, &t.longCode, &t.turboShortCode, &t.turboLongCode};
  if (w.settings.SpeedAdjustOn) {
    for (common::PulseCode* code : codes) *code = AdjustPulseCode(*code, w.settings.SpeedAdjust);
  }
  for (std::size_t k = 0; k < codes.size(); ++k) {
    WaveformTable& table = sink.tables[k];
    table.code = *codes[k];
    const int n = kVirtualPerUnit * table.code;
    table.samples.resize(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      table.samples[static_cast<std::size_t>(i - 1)] = CosineSample(table.code, i);
    }
  }
}

void WavSink::Pulse(Writer& w, PulseKind kind) {
  if (sampleBuffer.empty()) return;  // no WAV file open
  // The header went out undecimated as the file was opened; every pulse is decimated, and only
  // the separator has no table.
  const std::uint8_t k = kTableOfKind[KindIndex(kind)];
  if (k != kUntabled) [[likely]] {
    const auto start = static_cast<unsigned>(decimationCounter);
    const std::vector<std::uint8_t>& run = tableRuns[k][start];
    StoreSamples(run.data(), run.size());
    decimationCounter = static_cast<VirtualSamples>(
        (start + unsigned{kVirtualPerUnit} * tables[k].code) % kDecimation);
    return;
  }
  SeparatorPulse(w);
}

void WavSink::PutSample(Writer& w, std::uint8_t value) {
  if (++decimationCounter >= DecimationFactor) decimationCounter = 0;
  if (decimationCounter != 0 || sampleBuffer.empty()) return;
  if (sampleFill == sampleBuffer.size()) {
    Emit(sampleBuffer);
    sampleFill = 0;
  }
  sampleBuffer[sampleFill++] = value ^ w.settings.WavPolarity;
}

[[gnu::noinline]] void WavSink::StoreSamplesAcrossFlush(const std::uint8_t* src, WavSamples count) {
  while (count > 0) {
    // Full means written only when one more sample arrives, as PutSample does.
    if (sampleFill == sampleBuffer.size()) {
      Emit(sampleBuffer);
      sampleFill = 0;
    }
    const std::size_t n = std::min(count, sampleBuffer.size() - sampleFill);
    std::memcpy(sampleBuffer.data() + sampleFill, src, n);
    sampleFill += n;
    src += n;
    count -= n;
  }
}

// Starting with the counter at `start`, virtual sample j of a pulse is written when start + j is
// a multiple of 11.
void WavSink::BuildTableRuns(Writer& w) {
  const std::uint8_t mask = w.settings.WavPolarity;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const std::vector<std::uint8_t>& samples = tables[k].samples;
    const int n = static_cast<int>(samples.size());
    for (int start = 0; start < kDecimation; ++start) {
      std::vector<std::uint8_t>& run = tableRuns[k][static_cast<std::size_t>(start)];
      run.clear();
      for (int j = kDecimation - start; j <= n; j += kDecimation) {
        run.push_back(samples[static_cast<std::size_t>(j - 1)] ^ mask);
      }
    }
  }
}

// The separator pulse, at its nominal length whatever the speed adjustment.
[[gnu::noinline]] void WavSink::SeparatorPulse(Writer& w) {
  constexpr common::PulseCode code = common::kSeparatorCode;
  for (int i = 1; i <= kVirtualPerUnit * code; ++i) PutSample(w, CosineSample(code, i));
}

// Decimated, as everything after the header: the written samples are counted, not computed.
void WavSink::Silence() {
  const VirtualSamples total = decimationCounter + kSilenceVirtualSamples;
  auto count = static_cast<WavSamples>(total / kDecimation);
  decimationCounter = total % kDecimation;
  while (count > 0) {
    if (sampleFill == sampleBuffer.size()) {
      Emit(sampleBuffer);
      sampleFill = 0;
    }
    const std::size_t n = std::min(count, sampleBuffer.size() - sampleFill);
    std::fill_n(sampleBuffer.begin() + static_cast<std::ptrdiff_t>(sampleFill), n, kCentre);
    sampleFill += n;
    count -= n;
  }
}

void WavSink::Pause(Writer& /*w*/, const TapePause& pause) {
  if (sampleBuffer.empty()) return;  // no WAV file open
  for (std::uint16_t i = 0; i < pause.zeroCodes; ++i) Silence();
}

void WavSink::Open(Writer& w) {
  file = SinkFile{};
  file.dos = pc::DosFile(w.pc.Files());
  const std::uint16_t result = file.dos.Create(w.settings.OutputFilePath);
  if (result != pc::kDosOk) StopOnSinkOpenFailure(w, result);
  StartWave(w, kSampleBufferSize, true);
}

void WavSink::StartWave(Writer& w, WavSamples bufferSize, bool header) {
  sampleBuffer.assign(bufferSize, 0);
  sampleFill = 0;
  decimationCounter = 0;
  DecimationFactor = 1;
  // The header goes through the sample path undecimated; the polarity mask applied twice leaves it
  // as it is.
  if (header) {
    for (std::uint8_t byte : common::MakeWavHeader()) PutSample(w, byte ^ w.settings.WavPolarity);
  }
  DecimationFactor = kDecimation;
  BuildTableRuns(w);
}

void WavSink::Emit(std::span<const std::uint8_t> samples) {
  if (live != nullptr) {
    live->Play(samples);
  } else {
    file.Write(samples);
  }
}

SinkReport WavSink::Finish(Writer& w) {
  Emit(std::span<const std::uint8_t>(sampleBuffer).first(sampleFill));
  sampleFill = 0;
  return file.Close(w.settings.OutputFilePath, common::kWavHeaderSize, common::PatchWavSizes);
}

}  // namespace writer
