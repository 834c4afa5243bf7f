// The file sinks' throughput: the largest program (65534 bytes, C64 standard format) written as a
// TAP and as a WAV file on the simulated PC, the whole transfer included, against writing a file
// of the same size with a plain buffered write. Each sink benchmark reports the file's size, the
// plain write's time and the ratio of the two as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "pc/sim/sim_pc.h"
#include "writer/cbm_encoder.h"
#include "writer/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path BenchDir() {
  return bench_support::BenchDir("cbmtape-bench-file-sinks");
}

// One whole run: settings as the front end leaves them, the sink opened, the transfer.
double TransferSeconds(bool wav, const std::string& path) {
  pc::sim::SimPc sim;
  writer::Writer w(sim.pc);
  bench_support::SetUpLargestTransfer(w, wav, path);
  const auto start = Clock::now();
  const int code = pc::RunProgram(sim.pc, [&] { bench_support::PlayTransfer(w); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code != pc::kExitOk) std::fprintf(stderr, "transfer ended with code %d\n", code);
  return seconds;
}

// The same number of bytes through a stdio stream: one byte at a time, or in 32 KiB blocks.
double PlainWriteSeconds(std::uintmax_t bytes, bool perByte) {
  const std::string path = (BenchDir() / "plain.bin").string();
  std::vector<unsigned char> block(32768, 0x5A);
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    const auto start = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (perByte) {
      for (std::uintmax_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(i & 0xFF), f);
    } else {
      for (std::uintmax_t left = bytes; left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
        std::fwrite(block.data(), 1, n, f);
        left -= n;
      }
    }
    std::fclose(f);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::filesystem::remove(path);
  return best;
}

void BM_Sink(benchmark::State& state, bool wav) {
  const std::string path = (BenchDir() / (wav ? "largest.wav" : "largest.tap")).string();
  double best = 1e9;
  for (auto _ : state) {
    const double s = TransferSeconds(wav, path);
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  const std::uintmax_t size = std::filesystem::file_size(path);
  const double perByte = PlainWriteSeconds(size, true);
  const double blocks = PlainWriteSeconds(size, false);
  state.counters["file_bytes"] = static_cast<double>(size);
  state.counters["sink_ms"] = best * 1e3;
  state.counters["putc_ms"] = perByte * 1e3;
  state.counters["fwrite_ms"] = blocks * 1e3;
  state.counters["x_putc"] = best / perByte;
  state.counters["x_fwrite"] = best / blocks;
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  std::printf(
      "%s: %ju bytes in %.1f ms; plain write %.1f ms per byte (x%.2f), %.1f ms in blocks (x%.2f)\n",
      wav ? "WAV" : "TAP", size, best * 1e3, perByte * 1e3, best / perByte, blocks * 1e3,
      best / blocks);
  std::filesystem::remove(path);
}

// The sink alone: the same transfer's codes (read back from its TAP file) handed straight to the
// per-pulse step (display and sink) as pulses of their kind, a zero code as a pause of one, without
// the encoder, to tell the sink's own share of the time.
void BM_SinkCodesOnly(benchmark::State& state, bool wav) {
  const std::string tap = (BenchDir() / "codes.tap").string();
  TransferSeconds(false, tap);
  std::vector<std::uint8_t> codes;
  {
    std::FILE* f = std::fopen(tap.c_str(), "rb");
    if (f == nullptr) return;
    for (int c; (c = std::fgetc(f)) != EOF;) codes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  // The header goes, and the trailer, which FinishTransfer writes again.
  if (codes.size() < 40) return;
  codes = std::vector<std::uint8_t>(codes.begin() + 20, codes.end() - 20);
  // Told apart before the clock runs: a zero code is a pause, any other a pulse of its kind.
  const common::MachineTiming& c64 = *common::FindMachineTiming(common::kTimingC64);
  std::vector<std::optional<writer::PulseKind>> steps;
  for (std::uint8_t c : codes) {
    if (c == 0) {
      steps.emplace_back();
    } else {
      steps.emplace_back(c == c64.shortCode    ? writer::PulseKind::Short
                         : c == c64.mediumCode ? writer::PulseKind::Medium
                                               : writer::PulseKind::Long);
    }
  }
  const std::string path = (BenchDir() / (wav ? "codes.wav" : "codes2.tap")).string();
  double best = 1e9;
  for (auto _ : state) {
    pc::sim::SimPc sim;
    writer::Writer w(sim.pc);
    writer::SelectTimingSet(w, common::kTimingC64);
    writer::SelectTimingSet(w, common::kTimingTurbo64);
    w.settings.ToFile = true;
    w.settings.WavOutput = wav;
    w.settings.OutputFilePath = path;
    w.settings.OutputFileName = "CODES";
    w.settings.WavPolarity = 255;
    const auto start = Clock::now();
    pc::RunProgram(sim.pc, [&] {
      writer::ChooseSignalSink(w);
      writer::OpenSignalSink(w);
      for (const auto& step : steps) {
        if (step) {
          writer::EmitPulse(w, *step);
        } else {
          writer::EmitPause(w, {0, 1});
        }
      }
      writer::FinishTransfer(w);
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  const std::uintmax_t size = std::filesystem::file_size(path);
  const double perByte = PlainWriteSeconds(size, true);
  const double blocks = PlainWriteSeconds(size, false);
  state.counters["sink_ms"] = best * 1e3;
  state.counters["x_putc"] = best / perByte;
  state.counters["x_fwrite"] = best / blocks;
  std::printf(
      "%s codes only: %zu codes, %ju bytes in %.1f ms (x%.2f per-byte write, x%.2f blocks)\n",
      wav ? "WAV" : "TAP", codes.size(), size, best * 1e3, best / perByte, best / blocks);
  std::filesystem::remove(path);
  std::filesystem::remove(tap);
}

BENCHMARK_CAPTURE(BM_Sink, Tap, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Sink, Wav, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SinkCodesOnly, Tap, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_SinkCodesOnly, Wav, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
