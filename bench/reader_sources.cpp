// The reader's file sources: pulses per second through NextPulse from a TAP and from a WAV file of
// the largest program (65534 bytes, C64 standard format, made by tapeout's encoder), against a
// plain buffered read of the same file in the same run. Each source benchmark reports the pulse
// rate, the plain read's time and the ratio of the two times as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path BenchDir() {
  return bench_support::BenchDir("cbmtape-bench-reader-sources");
}

// The signal file as tapeout writes it, made once per run.
std::string SignalFile(bool wav) {
  return bench_support::WriteLargestSignalFile(
      (BenchDir() / (wav ? "largest.wav" : "largest.tap")).string(), wav);
}

const std::string& TapPath() {
  static const std::string path = SignalFile(false);
  return path;
}
const std::string& WavPath() {
  static const std::string path = SignalFile(true);
  return path;
}

// The whole file through the same DOS file layer, in blocks of the reader's buffer size, each
// byte looked at once: the least any source must do.
double PlainReadSeconds(const std::string& path, std::uint64_t& sum) {
  double best = 1e9;
  std::vector<std::uint8_t> buffer(reader::kInputBufferSize);
  for (int rep = 0; rep < 5; ++rep) {
    pc::DosFiles files;
    const auto start = Clock::now();
    pc::DosHandle handle = pc::kNoHandle;
    if (files.Open(path, pc::DosAccess::Read, handle) != pc::kDosOk) return 0;
    std::size_t got = 0;
    sum = 0;
    while (files.Read(handle, buffer, got) == pc::kDosOk && got != 0) {
      for (std::size_t i = 0; i < got; ++i) sum += buffer[i];
    }
    (void)files.Close(handle);  // read only: nothing to lose
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Every pulse of the file as a load takes them, until the end of the file stops the run.
std::uint64_t PulsesOfFile(const std::string& path, bool tap) {
  pc::sim::SimPc sim;
  reader::Reader r(sim.pc);
  r.settings.Param1 = "LARGEST.PRG";
  r.settings.Param2 = "60";
  r.settings.TapSource = tap;
  r.settings.SignalFileArg = path;
  r.decoder.DataBuffer.assign(reader::kDataBufferSize, 0);
  std::uint64_t pulses = 0;
  const int code = pc::RunProgram(sim.pc, [&] {
    reader::OpenSignalFile(r);
    for (;;) {
      benchmark::DoNotOptimize(reader::NextPulse(r));
      ++pulses;
    }
  });
  // The end of the file stops the load with nothing saved, which is an error exit.
  if (code != pc::kExitError) std::fprintf(stderr, "tapeget ended with code %d\n", code);
  return pulses;
}

void Source(benchmark::State& state, const std::string& path, bool tap) {
  std::uint64_t sum = 0;
  const double plain = PlainReadSeconds(path, sum);
  benchmark::DoNotOptimize(sum);
  std::uint64_t pulses = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    pulses = PulsesOfFile(path, tap);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perRun = total / static_cast<double>(state.iterations());
  state.counters["pulses"] = static_cast<double>(pulses);
  state.counters["pulses_per_s"] = static_cast<double>(pulses) / perRun;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["plain_read_ms"] = plain * 1e3;
  state.counters["x_plain_read"] = perRun / plain;
}

void BM_TapSource(benchmark::State& state) {
  Source(state, TapPath(), true);
}
void BM_WavSource(benchmark::State& state) {
  Source(state, WavPath(), false);
}

BENCHMARK(BM_TapSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavSource)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
