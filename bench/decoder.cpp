// The decoder's throughput: the TAP file of the largest program (a 65534-byte PRG, C64 standard
// format) read back on the simulated PC, from the header's leader to the end of the program's
// repeat, against reading the same file with a plain buffered read in the same run. Each
// benchmark reports the file's size, both times and their ratio as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "tests/writer/tape_expectation.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargestProgram = 65534 - 2;  // the PRG's bytes after its load address

std::filesystem::path BenchDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "cbmtape-bench-decoder";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

tape_expectation::ProgramFixture LargestProgram() {
  tape_expectation::ProgramFixture p;
  p.start = 0x0001;
  p.name = "LARGEST";
  p.bytes.resize(kLargestProgram);
  std::uint32_t x = 12345;
  for (auto& b : p.bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return p;
}

std::string WriteLargestTap() {
  const std::string path = (BenchDir() / "largest.tap").string();
  const auto tape =
      tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, LargestProgram());
  const std::vector<std::uint8_t> file = tape.TapFile();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  return path;
}

// One load as the single-file loop runs it: signal file, header search, data block, both passes.
double DecodeSeconds(const std::string& path, bool calibrate) {
  pc::sim::SimPc sim;
  reader::Reader r(sim.pc);
  r.decoder.DataBuffer.assign(reader::kDataBufferSize, 0);
  r.settings.TapSource = true;
  r.settings.SignalFileArg = path;
  r.settings.AutoCalibrate = calibrate;
  r.settings.speed = calibrate ? 0 : 60;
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
double PulseStreamSeconds(const std::string& path) {
  pc::sim::SimPc sim;
  reader::Reader r(sim.pc);
  r.decoder.DataBuffer.assign(reader::kDataBufferSize, 0);
  r.settings.TapSource = true;
  r.settings.SignalFileArg = path;
  r.settings.speed = 60;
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
  for (int rep = 0; rep < 3; ++rep) {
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

void BM_DecodeTap(benchmark::State& state, bool calibrate) {
  const std::string path = WriteLargestTap();
  double best = 1e9;
  for (auto _ : state) {
    const double s = DecodeSeconds(path, calibrate);
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  const std::uintmax_t size = std::filesystem::file_size(path);
  const double perByte = PlainReadSeconds(path, true);
  const double blocks = PlainReadSeconds(path, false);
  double stream = 1e9;
  for (int rep = 0; rep < 3; ++rep) stream = std::min(stream, PulseStreamSeconds(path));
  state.counters["file_bytes"] = static_cast<double>(size);
  state.counters["decode_ms"] = best * 1e3;
  state.counters["stream_ms"] = stream * 1e3;
  state.counters["getc_ms"] = perByte * 1e3;
  state.counters["fread_ms"] = blocks * 1e3;
  state.counters["x_getc"] = best / perByte;
  state.counters["x_fread"] = best / blocks;
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
  std::printf(
      "TAP%s: %ju bytes decoded in %.1f ms (the pulse stream alone %.1f ms); plain read %.1f ms "
      "per byte (x%.2f), %.1f ms in blocks (x%.2f)\n",
      calibrate ? ", calibrated" : "", size, best * 1e3, stream * 1e3, perByte * 1e3,
      best / perByte, blocks * 1e3, best / blocks);
  std::filesystem::remove(path);
}

BENCHMARK_CAPTURE(BM_DecodeTap, Speed60, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_DecodeTap, Calibrated, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
