// tapeget -is on the simulated sound card, fed tapeout's own sound of a 3000-byte C64 program
// (about 70 seconds of it, 44100 Hz mono, 16-bit; stereo below), as a card would give it: every
// frame arrives at its moment in the simulated PC's time.
//
// BM_LiveLoad: the whole load, from Space to the program saved. cpu_share is the CPU time the run
// took over the length of the sound it recorded: the share of one core a live load needs (the
// simulation's own upkeep included, ALSA's and the terminal's not).
//
// BM_CaptureToPulse: every pulse of the same sound through the pulse stream. For each, the time
// from the moment the frame that ends it arrived on the card to the moment the pulse stream handed
// it on, in the simulated PC's time: what the reading in blocks and the pulse detector's look at
// the samples after an edge cost in waiting (latency_ms_mean, latency_ms_max). A real card hands
// its frames over a period (10 ms) at a time, which comes on top, and so does the processing:
// processing_ms_per_period is cpu_share times that period.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "pc/ports.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "writer/writer.h"

namespace {

constexpr pc::TimerClocks kSecond = pc::kTimerInputClock;
constexpr double kAlsaPeriodMs = 10;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const std::string& PrgPath() {
  static const std::string path = [] {
    const std::string p = (bench_support::BenchDir("cbmtape-bench-sound-capture") / "game.prg");
    std::vector<std::uint8_t> prg = {0x01, 0x08};
    const std::vector<std::uint8_t> bytes = bench_support::ProgramBytes(3000);
    prg.insert(prg.end(), bytes.begin(), bytes.end());
    bench_support::WriteFile(p, prg);
    return p;
  }();
  return path;
}

// tapeout -os's frames for the program, made once per run, mono or on both channels.
const std::vector<std::int16_t>& Sound(unsigned channels) {
  static const std::vector<std::int16_t> mono = [] {
    pc::sim::SimPc sim;
    writer::Writer w(sim.pc);
    sim.Answers({"n", "0", "GAME", "n", "1", "y"});
    sim.TypeKey(pc::kScanSpace, ' ');
    const int code = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, {PrgPath(), "-os"}); });
    if (code != pc::kExitOk) std::fprintf(stderr, "tapeout ended with code %d\n", code);
    return sim.sound.played;
  }();
  static const std::vector<std::int16_t> stereo = [] {
    std::vector<std::int16_t> both;
    both.reserve(2 * mono.size());
    for (const std::int16_t s : mono) both.insert(both.end(), {s, s});
    return both;
  }();
  return channels == 1 ? mono : stereo;
}

void SetUpCard(pc::sim::SimPc& sim, unsigned channels) {
  sim.sound.formats = {{44100, channels}};
  sim.sound.capture = Sound(channels);
  sim.KeyAt(0, {pc::kScanSpace, ' ', true});
  sim.KeyAt(kSecond / 50, {pc::kScanSpace, ' ', false});
}

void BM_LiveLoad(benchmark::State& state) {
  const auto channels = static_cast<unsigned>(state.range(0));
  const std::string out = PrgPath() + ".back.prg";
  double cpu = 0, sound = 0;
  for (auto _ : state) {
    std::remove(out.c_str());
    pc::sim::SimPc sim;
    SetUpCard(sim, channels);
    reader::Reader r(sim.pc);
    const double start = ThreadSeconds();
    const int code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, {out, "60", "-is"}); });
    cpu += ThreadSeconds() - start;
    sound += static_cast<double>(sim.now) / kSecond;
    if (code != pc::kExitOk) state.SkipWithError("the live load failed");
  }
  state.counters["cpu_share"] = cpu / sound;
  state.counters["sound_s"] = sound / static_cast<double>(state.iterations());
  state.counters["processing_ms_per_period"] = cpu / sound * kAlsaPeriodMs;
}

void BM_CaptureToPulse(benchmark::State& state) {
  double sum = 0, most = 0;
  std::uint64_t pulses = 0;
  for (auto _ : state) {
    pc::sim::SimPc sim;
    SetUpCard(sim, 1);
    reader::Reader r(sim.pc);
    // The silence after the sound gives no pulse: Esc a second into it ends the load.
    const pc::TimerClocks end = Sound(1).size() * kSecond / 44100 + kSecond;
    sim.KeyAt(end, {pc::kScanEsc, 27, true});
    (void)pc::RunProgram(sim.pc, [&] {
      reader::ParseReaderCommandLine(r, {PrgPath() + ".back.prg", "60", "-is", "--no-invert"});
      reader::StartLoading(r);
      // The first read starts the card: its line's frame 0 arrives then.
      sim.pc.SettlePortAccesses();
      const pc::TimerClocks start = sim.now;
      const reader::AudioInputState& a = r.audio;
      for (;;) {
        const std::uint8_t length = reader::NextPulse(r);
        benchmark::DoNotOptimize(length);
        if (r.pulses.PulseLost) continue;
        sim.pc.SettlePortAccesses();
        const double arrived =
            static_cast<double>(start) + a.lastEdge[a.direction] * kSecond / 44100;
        const double waited = (static_cast<double>(sim.now) - arrived) * 1e3 / kSecond;
        sum += waited;
        most = std::max(most, waited);
        ++pulses;
      }
    });
  }
  state.counters["pulses"] = static_cast<double>(pulses) / static_cast<double>(state.iterations());
  state.counters["latency_ms_mean"] = sum / static_cast<double>(pulses);
  state.counters["latency_ms_max"] = most;
}

BENCHMARK(BM_LiveLoad)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToPulse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
