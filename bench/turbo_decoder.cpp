// The turbo decoder's throughput against the standard decoder's, in the same run: the largest
// program (65532 data bytes) as a turbo block and as a standard C64 transfer, each a TAP file read
// on the simulated PC, from the first pulse to the block's last byte. Each reports the pulses it
// took, the time, and pulses per second; the turbo benchmark also the ratio to the standard's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/loader_code.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "tests/writer/tape_expectation.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_support::kLargestProgram;

std::filesystem::path BenchDir() {
  return bench_support::BenchDir("cbmtape-bench-turbo");
}

tape_expectation::ProgramFixture LargestProgram() {
  tape_expectation::ProgramFixture p;
  p.start = 0x0002;
  p.name = "LARGEST";
  p.bytes = bench_support::ProgramBytes(kLargestProgram, 4711);
  return p;
}

struct TapeFile {
  std::string path;
  double pulses = 0;  // those a decode takes: the whole tape but the trailing short pulses
};

TapeFile Write(const std::string& name, const tape_expectation::Tape& tape, std::size_t tail) {
  TapeFile f{(BenchDir() / name).string(), static_cast<double>(tape.Size() - tail)};
  bench_support::WriteFile(f.path, tape.TapFile());
  return f;
}

// The turbo block alone, after the pause that parts it from the stub pair.
TapeFile TurboTap() {
  tape_expectation::Tape t(tape_expectation::kC64Codes, false);
  t.Pause();
  t.TurboBlock(0x0002, static_cast<std::uint16_t>(0x0002 + kLargestProgram), LargestProgram().bytes,
               false);
  return Write("turbo.tap", t, common::kTurboTrailerPulses);
}

TapeFile StandardTap() {
  const auto t =
      tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, LargestProgram());
  return Write("standard.tap", t, common::kTrailerLeader);
}

struct Decoded {
  double seconds = 0;
  bool right = false;
};

Decoded Decode(const TapeFile& f, bool turbo) {
  pc::sim::SimPc sim;
  reader::Reader r(sim.pc);
  r.decoder.DataBuffer.assign(reader::kDataBufferSize, 0);
  r.settings.TapSource = true;
  r.settings.SignalFileArg = f.path;
  r.settings.speed = 60;
  bool found = false;
  Decoded out;
  pc::RunProgram(sim.pc, [&] { reader::OpenSignalFile(r); });
  const auto start = Clock::now();
  const int code = pc::RunProgram(sim.pc, [&] {
    if (turbo) {
      found = reader::ReadTurboBlock(r, false);
    } else {
      reader::FindBlock(r);
      found = reader::ReadHeaderBlock(r);
      reader::FindBlock(r);
      reader::ReadPass(r);
      reader::CheckPass(r);
    }
  });
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.right = code == pc::kExitOk && found && r.decoder.LoadStatus == reader::kStatusNoErrors &&
              r.decoder.ReadIndex == kLargestProgram + 1;
  if (!out.right) std::fprintf(stderr, "%s decoding went wrong\n", turbo ? "turbo" : "standard");
  return out;
}

double Best(const TapeFile& f, bool turbo, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, Decode(f, turbo).seconds);
  return best;
}

void BM_PulsesPerSecond(benchmark::State& state, bool turbo) {
  const TapeFile standard = StandardTap();
  const TapeFile tape = turbo ? TurboTap() : standard;
  double best = 1e9;
  for (auto _ : state) {
    const double s = Decode(tape, turbo).seconds;
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  const double rate = tape.pulses / best;
  state.counters["pulses"] = tape.pulses;
  state.counters["decode_ms"] = best * 1e3;
  state.counters["pulses_per_s"] = rate;
  if (turbo) {
    // The standard decoder on its own tape in the same run, for the ratio.
    const double standardRate = standard.pulses / Best(standard, false, 3);
    state.counters["x_standard"] = rate / standardRate;
    std::printf(
        "turbo: %.0f pulses in %.1f ms, %.1f M pulses/s; standard %.1f M pulses/s (x%.2f)\n",
        tape.pulses, best * 1e3, rate / 1e6, standardRate / 1e6, rate / standardRate);
  } else {
    std::printf("standard: %.0f pulses in %.1f ms, %.1f M pulses/s\n", tape.pulses, best * 1e3,
                rate / 1e6);
  }
}

BENCHMARK_CAPTURE(BM_PulsesPerSecond, Standard, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_PulsesPerSecond, Turbo, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
