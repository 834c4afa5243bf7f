// The reader's file sources: pulses per second through NextPulse from a TAP and from a WAV file of
// the largest program (65534 bytes, C64 standard format, made by tapeout's encoder), against a
// plain buffered read of the same file in the same run. Each source benchmark reports the pulse
// rate, the plain read's time and the ratio of the two times as counters.
//
// The same tape as a recording brings it, 16-bit stereo at 44100 Hz (the signal on both channels)
// as a WAV and as a FLAC file, against libsndfile's decoding of the same file alone: x_libsndfile
// is the whole load's pulse stream over that (the target is at most 2).
#include <benchmark/benchmark.h>
#include <sndfile.h>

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

// tapeout's 8-bit WAV as 16-bit stereo, made once per run.
std::string Relaid(const std::string& name, int format) {
  const std::string path = (BenchDir() / name).string();
  SF_INFO in{};
  SNDFILE* from = sf_open(WavPath().c_str(), SFM_READ, &in);
  SF_INFO out{};
  out.samplerate = in.samplerate;
  out.channels = 2;
  out.format = format;
  SNDFILE* to = sf_open(path.c_str(), SFM_WRITE, &out);
  if (from == nullptr || to == nullptr) {
    std::fprintf(stderr, "libsndfile cannot make %s\n", path.c_str());
    return path;
  }
  std::vector<float> mono(65536), stereo(2 * mono.size());
  for (;;) {
    const sf_count_t got = sf_readf_float(from, mono.data(), static_cast<sf_count_t>(mono.size()));
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    sf_writef_float(to, stereo.data(), got);
  }
  sf_close(from);
  sf_close(to);
  return path;
}

const std::string& Wav16Path() {
  static const std::string path =
      Relaid("largest-16-bit-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  return path;
}
const std::string& FlacPath() {
  static const std::string path =
      Relaid("largest-16-bit-stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  return path;
}

// libsndfile alone: every frame of the file as floats, in blocks of the reader's size.
double DecodeSeconds(const std::string& path, double& sum) {
  double best = 1e9;
  std::vector<float> frames(2 * 4096);
  for (int rep = 0; rep < 3; ++rep) {
    const auto start = Clock::now();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return 0;
    sum = 0;
    sf_count_t got = 0;
    while ((got = sf_readf_float(file, frames.data(), 4096)) > 0) sum += frames[0];
    sf_close(file);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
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

void Recording(benchmark::State& state, const std::string& path) {
  double sum = 0;
  const double decode = DecodeSeconds(path, sum);
  benchmark::DoNotOptimize(sum);
  std::uint64_t pulses = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    pulses = PulsesOfFile(path, false);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perRun = total / static_cast<double>(state.iterations());
  state.counters["pulses"] = static_cast<double>(pulses);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["libsndfile_ms"] = decode * 1e3;
  state.counters["x_libsndfile"] = perRun / decode;
}

void BM_TapSource(benchmark::State& state) {
  Source(state, TapPath(), true);
}
void BM_WavSource(benchmark::State& state) {
  Source(state, WavPath(), false);
}

void BM_Wav16StereoSource(benchmark::State& state) {
  Recording(state, Wav16Path());
}
void BM_FlacSource(benchmark::State& state) {
  Recording(state, FlacPath());
}

BENCHMARK(BM_TapSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wav16StereoSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacSource)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
