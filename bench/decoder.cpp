// The decoder's throughput: the TAP and the WAV file of the largest program (a 65534-byte PRG, C64
// standard format) read back on the simulated PC, from the header's leader to the end of the
// program's repeat, against reading the same file with a plain buffered read in the same run.
//
// The plain read is the least any reader of the file must do: the file through a stdio stream in
// blocks of the reader's input buffer size, every byte looked at once. The same read one byte at
// a time (getc) is shown beside it. Each benchmark reports the file's size, the times and the
// ratios as counters.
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
#include "tests/writer/tape_expectation.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_support::kLargestProgram;

std::filesystem::path BenchDir() {
  return bench_support::BenchDir("cbmtape-bench-decoder");
}

std::string WriteLargestTap() {
  const std::string path = (BenchDir() / "largest.tap").string();
  tape_expectation::ProgramFixture p;
  p.start = 0x0001;
  p.name = "LARGEST";
  p.bytes = bench_support::ProgramBytes(kLargestProgram);
  const auto tape = tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p);
  bench_support::WriteFile(path, tape.TapFile());
  return path;
}

// The WAV as tapeout's encoder writes it (44100 Hz, default polarity).
std::string WriteLargestWav() {
  return bench_support::WriteLargestSignalFile((BenchDir() / "largest.wav").string(), true);
}

void SetUp(reader::Reader& r, const std::string& path, bool tap, bool calibrate) {
  r.decoder.DataBuffer.assign(reader::kDataBufferSize, 0);
  r.settings.TapSource = tap;
  r.settings.SignalFileArg = path;
  r.settings.AutoCalibrate = calibrate;
  r.settings.speed = calibrate ? 0 : 60;
}

// One load as the single-file loop runs it: signal file, header search, data block, both passes.
double DecodeSeconds(const std::string& path, bool tap, bool calibrate) {
  pc::sim::SimPc sim;
  reader::Reader r(sim.pc);
  SetUp(r, path, tap, calibrate);
  bool header = false;
  const auto start = Clock::now();
  const int code = pc::RunProgram(sim.pc, [&] {
    reader::OpenSignalFile(r);
    reader::FindBlock(r);
    header = reader::ReadHeaderBlock(r);
    reader::FindBlock(r);
    reader::ReadPass(r);
    reader::CheckPass(r);
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const reader::DecoderState& d = r.decoder;
  if (code != pc::kExitOk || !header || d.LoadStatus != reader::kStatusNoErrors ||
      d.ReadIndex != kLargestProgram + 1) {
    std::fprintf(stderr, "decoding went wrong: code %d, header %d, status %d, %u bytes\n", code,
                 header ? 1 : 0, d.LoadStatus, d.ReadIndex);
  }
  return seconds;
}

// The pulse stream alone over the same file: every pulse taken, none decoded, up to the end of
// the file (which ends the run). Tells the decoder's own share of the decoding time.
double PulseStreamSeconds(const std::string& path, bool tap) {
  pc::sim::SimPc sim;
  reader::Reader r(sim.pc);
  SetUp(r, path, tap, false);
  unsigned sum = 0;
  const auto start = Clock::now();
  pc::RunProgram(sim.pc, [&] {
    reader::OpenSignalFile(r);
    for (;;) sum += reader::NextPulse(r);
  });
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same file through a stdio stream, each byte looked at: one byte at a time, or in blocks of
// the reader's input buffer size.
double PlainReadSeconds(const std::string& path, bool perByte) {
  std::vector<unsigned char> block(reader::kInputBufferSize);
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = Clock::now();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    unsigned sum = 0;
    if (perByte) {
      for (int c; (c = std::fgetc(f)) != EOF;) sum += static_cast<unsigned>(c);
    } else {
      for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) {
        for (std::size_t i = 0; i < n; ++i) sum += block[i];
      }
    }
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void BM_Decode(benchmark::State& state, bool tap, bool calibrate) {
  const std::string path = tap ? WriteLargestTap() : WriteLargestWav();
  double best = 1e9;
  for (auto _ : state) {
    const double s = DecodeSeconds(path, tap, calibrate);
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  const std::uintmax_t size = std::filesystem::file_size(path);
  const double blocks = PlainReadSeconds(path, false);
  const double perByte = PlainReadSeconds(path, true);
  double stream = 1e9;
  for (int rep = 0; rep < 3; ++rep) stream = std::min(stream, PulseStreamSeconds(path, tap));
  state.counters["file_bytes"] = static_cast<double>(size);
  state.counters["decode_ms"] = best * 1e3;
  state.counters["stream_ms"] = stream * 1e3;
  state.counters["fread_ms"] = blocks * 1e3;
  state.counters["getc_ms"] = perByte * 1e3;
  state.counters["x_fread"] = best / blocks;
  state.counters["x_getc"] = best / perByte;
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  std::printf(
      "%s%s: %ju bytes decoded in %.1f ms (the pulse stream alone %.1f ms); plain read %.1f ms "
      "in blocks (x%.2f), %.1f ms per byte (x%.2f)\n",
      tap ? "TAP" : "WAV", calibrate ? ", calibrated" : "", size, best * 1e3, stream * 1e3,
      blocks * 1e3, best / blocks, perByte * 1e3, best / perByte);
  std::filesystem::remove(path);
}

BENCHMARK_CAPTURE(BM_Decode, TapSpeed60, true, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, TapCalibrated, true, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, WavSpeed60, false, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Decode, WavCalibrated, false, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
