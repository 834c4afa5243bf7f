// The reader's printer-port sampler on the host: a status line that changes in real time, polled
// through the status register, each falling edge timed by latching timer channel 0. The host
// serves both at full speed and resolution, so the sampler's code, unchanged, gives a cycle in
// the same pulse units as on the simulated PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "reader/reader.h"
#include "tests/pc/fake_ppdev.h"
#include "tests/pc/host_fixture.h"

namespace pc::host::testing {
namespace {

constexpr std::uint8_t kIdleStatus = 0x1F;

// The line high for the first half of each `period` timer clocks, low for the second.
std::function<std::uint8_t()> SquareWaveSignal(TimerClocks period) {
  const auto start = std::chrono::steady_clock::now();
  return [start, period] {
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    const auto clocks = static_cast<TimerClocks>(t.count() * kTimerInputClock);
    const bool high = clocks % period < period / 2;
    return static_cast<std::uint8_t>(kIdleStatus | (high ? kStatusTapeSignal : 0));
  };
}

TEST(HostSampler, ACycleOnTheLineGivesTheSamePulseUnitsAsOnTheSimulatedPc) {
  struct Case {
    TimerClocks cycle;
    std::uint16_t units;
  };
  // The C64's short, medium and long pulses as the writer plays them.
  for (const Case c : {Case{461, 94}, Case{640, 142}, Case{844, 198}}) {
    // Real time on a shared machine: a run the scheduler cuts into many times is tried again,
    // and one run of the median on the mark is enough.
    std::uint16_t median = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      FakePpdev ppdev;
      ppdev.Add(FakePortPath(0), {.statusNow = SquareWaveSignal(c.cycle)});
      TestHost host(ppdev);
      reader::Reader r(host.pc());
      r.settings.LptStatusPort = kLpt1Base + 1;
      reader::InitSampleTimer(r);
      (void)reader::LptPulse(r);  // from no edge: meaningless
      std::vector<std::uint16_t> units;
      for (int i = 0; i < 101; ++i) units.push_back(reader::LptPulse(r));
      host.pc().EnableInterrupts();
      std::nth_element(units.begin(), units.begin() + 50, units.end());
      median = units[50];
      if (median + 1 >= c.units && median <= c.units + 1) break;
    }
    EXPECT_NEAR(median, c.units, 1) << c.cycle << " clocks";
  }
}

}  // namespace
}  // namespace pc::host::testing
