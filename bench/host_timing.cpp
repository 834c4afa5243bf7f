// The host's timing of a printer-port transfer: how late each edge comes against its deadline.
//
// The half-periods of one whole C64 standard transfer (a 512-byte program: header pair, pause,
// program pair) are taken from the writer itself on the simulated PC, then played on the host
// by the writer's own pulse engine and tick handler on the host's tick thread, pinned and with
// the memory locked where allowed, exactly as tapeout runs it, with the printer port's data
// write replaced by a time stamp. Counters: the edges, the median, 99th percentile and largest
// lateness in microseconds, the edges later than 20 us, and the disturbances the thread reported.
//
// One iteration plays about 20 seconds of signal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "pc/host/host_clock.h"
#include "pc/host/tick_thread.h"
#include "pc/sim/sim_pc.h"
#include "writer/writer.h"

namespace {

constexpr std::uint16_t kProgramBytes = 512;
// Longer gaps between edges are the pauses between sections, not half-periods.
constexpr pc::TimerClocks kLongestHalf = 4000;

void LoadProgram(writer::Writer& w) {
  bench_support::LoadProgram(w, 0x0801, bench_support::ProgramBytes(kProgramBytes), "TIMING");
}

// The half-periods the writer hands over in one C64 transfer, as the simulated line played them.
std::vector<std::uint16_t> C64TransferHalves() {
  pc::sim::SimPc sim;
  sim.Recorder(0).keysDown = true;
  writer::Writer w(sim.pc);
  writer::SelectTimingSet(w, 1);
  writer::SelectTimingSet(w, 10);
  LoadProgram(w);
  w.settings.LptBase = pc::kLpt1Base;
  w.settings.SaveType = 1;
  writer::ChooseSignalSink(w);
  (void)pc::RunProgram(sim.pc, [&] {
    writer::OpenSignalSink(w);
    writer::RunStandardTransfer(w);
  });
  const auto& edges = sim.Recorder(0).edges;
  std::vector<std::uint16_t> halves;
  for (std::size_t i = 2; i < edges.size(); ++i) {
    const pc::TimerClocks d = edges[i].time - edges[i - 1].time;
    if (d <= kLongestHalf) halves.push_back(static_cast<std::uint16_t>(d));
  }
  return halves;
}

// Just enough of a host for the engine: the host clock, the tick thread, and a data write that
// only stamps the time.
class TimingHost : public pc::Backend {
 public:
  explicit TimingHost(std::size_t edges)
      : tick_(pc, clock_, pc::host::TickThreadOptions{true, true, edges}) {}

  pc::Pc pc{*this};

  pc::TimerClocks Now() override { return clock_.NowClocks(); }
  void Idle(pc::Pc&) override { tick_.FlowProgress(); }
  std::optional<std::string> ReadLine(pc::Pc&, std::size_t, const pc::LineEcho&) override {
    return std::string();
  }
  std::uint8_t ReadPrinterStatus(pc::Pc&, int) override { return 0; }
  void WritePrinterData(pc::Pc&, int, std::uint8_t) override {
    pc::host::TickThread::EdgeWritten();
  }
  void TickVectorChanged(pc::Pc& p) override {
    if (tick_.Running()) report = tick_.Stop();
    if (p.GetTickVector().handler != nullptr) tick_.Start(p.GetTickVector());
  }

  pc::host::TickReport report;

 private:
  pc::host::HostClock clock_;
  pc::host::TickThread tick_;
};

double Percentile(std::vector<std::int64_t> sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return static_cast<double>(sorted[at]) / 1000.0;
}

void BM_HostEdgeLateness(benchmark::State& state) {
  const std::vector<std::uint16_t> halves = C64TransferHalves();
  if (halves.empty()) {
    state.SkipWithError("the simulated transfer played no edges");
    return;
  }
  for (auto _ : state) {
    TimingHost host(halves.size() + 16);
    host.pc.bda.printerBase = {pc::kLpt1Base, 0, 0};
    writer::Writer w(host.pc);
    w.settings.LptBase = pc::kLpt1Base;
    (void)pc::RunProgram(host.pc, [&] {
      writer::InitPulseTimer(w);
      writer::HookTickHandler(w, true);
      for (const std::uint16_t half : halves) writer::HandOverHalfPeriod(w, half);
      writer::DrainPulses(w);
      writer::HookTickHandler(w, false);
    });
    std::vector<std::int64_t> lateness = host.report.lateness;
    std::sort(lateness.begin(), lateness.end());
    state.counters["edges"] = static_cast<double>(lateness.size());
    state.counters["median_us"] = Percentile(lateness, 0.5);
    state.counters["p99_us"] = Percentile(lateness, 0.99);
    state.counters["max_us"] = Percentile(lateness, 1.0);
    state.counters["over_20us"] = static_cast<double>(host.report.lateEdges);
    state.counters["lost_ticks"] = static_cast<double>(host.report.lostTicks);
    state.counters["disturbances"] = static_cast<double>(host.report.disturbances);
  }
}
BENCHMARK(BM_HostEdgeLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
