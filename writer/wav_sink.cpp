// The WAV half of the file sink.
//
// WAV file: the 44-byte RIFF header of common/cbm_tape.h (PCM, mono, 44100 Hz, 8 bits; both size
// fields patched at the close), then unsigned 8-bit samples around the centre value 128.
//
// Each pulse is one cycle of a synthesised wave: a pulse of code c is computed as 4 x c
// "virtual" samples, of which only every 11th is written, so one code unit lasts 4/11 of a
// sample. The decimation counter runs on across pulses, which is why the same code yields either
// floor(4c/11) or ceil(4c/11) written samples. A zero code is a stretch of silence.
//
// The cosine is far too slow to evaluate per sample, and so is a call per virtual sample: the
// samples a tabled pulse writes depend only on its table and the counter's value when it starts,
// so they are computed once per shape and counter value and copied per pulse. PutSample stays the
// reference path (the header, the rare untabled code) and the tables must agree with it byte for
// byte.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/cbm_tape.h"
#include "writer/sink_io.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::size_t kSampleBufferSize = 16384;
constexpr int kDecimation = 11;
constexpr int kVirtualPerUnit = 4;
constexpr int kSilenceVirtualSamples = 9201;
constexpr std::uint8_t kCentre = common::kWavCentre;

// Virtual sample i (1..4c) of a pulse of code c, evaluated in exactly this order and with 1.5708,
// not pi/2: either change alters output bytes of some pulses.
std::uint8_t CosineSample(std::uint16_t code, int i) {
  const double n = static_cast<double>(kVirtualPerUnit * code);
  double x = 255.0 / n;
  x = x * i;
  x = x / 40.6;
  x = x + 1.5708;
  const double c = std::cos(x) * 110.0;
  return static_cast<std::uint8_t>(kCentre + static_cast<int>(std::trunc(c)));
}

// Out of line for the same reason as EmitUntabledWavCode: it runs once per buffer, not per pulse.
[[gnu::noinline]] void StoreSamplesAcrossFlush(Writer& w, const std::uint8_t* src,
                                               std::size_t count) {
  FileSinkState& sink = w.sink;
  while (count > 0) {
    // Full means written only when one more sample arrives, as PutSample does.
    if (sink.sampleFill == kSampleBufferSize) {
      WriteSinkBytes(w, sink.sampleBuffer);
      sink.sampleFill = 0;
    }
    const std::size_t n = std::min(count, kSampleBufferSize - sink.sampleFill);
    std::memcpy(sink.sampleBuffer.data() + sink.sampleFill, src, n);
    sink.sampleFill += n;
    src += n;
    count -= n;
  }
}

void StoreSamples(Writer& w, const std::uint8_t* src, std::size_t count) {
  FileSinkState& sink = w.sink;
  if (count > kSampleBufferSize - sink.sampleFill) [[unlikely]] {
    StoreSamplesAcrossFlush(w, src, count);
    return;
  }
  std::memcpy(sink.sampleBuffer.data() + sink.sampleFill, src, count);
  sink.sampleFill += count;
}

void StoreSilence(Writer& w, std::size_t count) {
  FileSinkState& sink = w.sink;
  while (count > 0) {
    if (sink.sampleFill == kSampleBufferSize) {
      WriteSinkBytes(w, sink.sampleBuffer);
      sink.sampleFill = 0;
    }
    const std::size_t n = std::min(count, kSampleBufferSize - sink.sampleFill);
    std::fill_n(sink.sampleBuffer.begin() + static_cast<std::ptrdiff_t>(sink.sampleFill), n,
                kCentre);
    sink.sampleFill += n;
    count -= n;
  }
}

// Starting with the counter at `start`, virtual sample j of a pulse is written when start + j is
// a multiple of 11.
void BuildTableRuns(Writer& w) {
  FileSinkState& sink = w.sink;
  const std::uint8_t mask = w.settings.WavPolarity;
  for (std::size_t k = 0; k < sink.tables.size(); ++k) {
    const std::vector<std::uint8_t>& samples = sink.tables[k].samples;
    const int n = static_cast<int>(samples.size());
    for (int start = 0; start < kDecimation; ++start) {
      std::vector<std::uint8_t>& run = sink.tableRuns[k][static_cast<std::size_t>(start)];
      run.clear();
      for (int j = kDecimation - start; j <= n; j += kDecimation) {
        run.push_back(samples[static_cast<std::size_t>(j - 1)] ^ mask);
      }
    }
  }
}

// The codes no table holds: zero codes (silence) and the separator pulse. Out of line, so the
// per-pulse path saves none of the registers its loops need.
[[gnu::noinline]] void EmitUntabledWavCode(Writer& w, std::uint16_t code) {
  FileSinkState& sink = w.sink;
  const int virtualSamples = kVirtualPerUnit * code;
  if (code != 0) {
    // Untabled: the separator pulse, at its nominal length whatever the speed adjustment.
    for (int i = 1; i <= virtualSamples; ++i) PutSample(w, CosineSample(code, i));
    return;
  }
  if (sink.DecimationFactor != kDecimation) {
    for (int i = 0; i < kSilenceVirtualSamples; ++i) PutSample(w, kCentre ^ w.settings.WavPolarity);
    return;
  }
  const int total = sink.decimationCounter + kSilenceVirtualSamples;
  StoreSilence(w, static_cast<std::size_t>(total / kDecimation));
  sink.decimationCounter = total % kDecimation;
}

}  // namespace

void PrepareWaveforms(Writer& w) {
  ActiveTiming& t = w.timing;
  std::array<std::uint16_t*, 5> codes = {&t.shortCode, &t.mediumCode, &t.longCode,
                                         &t.turboShortCode, &t.turboLongCode};
  if (w.settings.SpeedAdjustOn) {
    for (std::uint16_t* code : codes) *code = AdjustPulseCode(*code, w.settings.SpeedAdjust);
  }
  for (std::size_t k = 0; k < codes.size(); ++k) {
    WaveformTable& table = w.sink.tables[k];
    table.code = *codes[k];
    const int n = kVirtualPerUnit * table.code;
    table.samples.resize(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      table.samples[static_cast<std::size_t>(i - 1)] = CosineSample(table.code, i);
    }
  }
}

void PutSample(Writer& w, std::uint8_t value) {
  FileSinkState& sink = w.sink;
  if (++sink.decimationCounter >= sink.DecimationFactor) sink.decimationCounter = 0;
  if (sink.decimationCounter != 0 || sink.sampleBuffer.empty()) return;
  if (sink.sampleFill == kSampleBufferSize) {
    WriteSinkBytes(w, sink.sampleBuffer);
    sink.sampleFill = 0;
  }
  sink.sampleBuffer[sink.sampleFill++] = value ^ w.settings.WavPolarity;
}

void OpenWavFile(Writer& w) {
  FileSinkState& sink = w.sink;
  const std::uint16_t result = w.pc.Files().Create(w.settings.OutputFilePath, sink.file);
  if (result != pc::kDosOk) {
    common::writeLine(w.console);
    ReportSinkFailure(w, result);
    w.pc.Exit(pc::kExitError);
  }
  sink.sampleBuffer.assign(kSampleBufferSize, 0);
  sink.sampleFill = 0;
  sink.decimationCounter = 0;
  sink.DecimationFactor = 1;
  // The header goes through the sample path undecimated; the polarity mask applied twice leaves it
  // as it is.
  for (std::uint8_t byte : common::MakeWavHeader()) PutSample(w, byte ^ w.settings.WavPolarity);
  sink.DecimationFactor = kDecimation;
  BuildTableRuns(w);
}

void EmitWavCode(Writer& w, std::uint16_t code) {
  FileSinkState& sink = w.sink;
  if (sink.sampleBuffer.empty()) return;  // no WAV file open
  if (code != 0 && sink.DecimationFactor == kDecimation) [[likely]] {
    for (std::size_t k = 0; k < sink.tables.size(); ++k) {
      if (sink.tables[k].code != code) continue;
      const auto start = static_cast<unsigned>(sink.decimationCounter);
      const std::vector<std::uint8_t>& run = sink.tableRuns[k][start];
      StoreSamples(w, run.data(), run.size());
      sink.decimationCounter = static_cast<int>((start + 4u * code) % kDecimation);
      return;
    }
  }
  EmitUntabledWavCode(w, code);
}

void FlushWavSamples(Writer& w) {
  FileSinkState& sink = w.sink;
  WriteSinkBytes(w, std::span<const std::uint8_t>(sink.sampleBuffer).first(sink.sampleFill));
  sink.sampleFill = 0;
}

std::uint16_t PatchWavHeader(Writer& w, std::uint64_t& size) {
  return PatchSinkHeader(w, common::kWavHeaderSize, common::PatchWavSizes, size);
}

}  // namespace writer
