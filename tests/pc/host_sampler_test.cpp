// The printer-port sampler's view of the host: a status line that changes in real time, polled
// through the status register, and each falling edge timed by latching timer channel 0, as the
// reader's sampler does it. The host must serve both at full speed and resolution, so a cycle
// comes out in the same pulse units as on the simulated PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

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

// One cycle between falling edges of status bit 6, in the sampler's pulse units.
std::uint16_t MeasureCycle(Pc& pc, std::uint16_t& lastEdge) {
  const std::uint16_t status = kLpt1Base + 1;
  while ((pc.In(status) & kStatusTapeSignal) == 0) {
  }
  for (;;) {
    (void)pc.In(kPortKeyboardData);
    if ((pc.In(status) & kStatusTapeSignal) == 0) break;
  }
  pc.Out(kPortTimerMode, kTimerLatchChannel0);
  const std::uint8_t low = pc.In(kPortTimer0);
  const std::uint8_t high = pc.In(kPortTimer0);
  const auto now = static_cast<std::uint16_t>(~(low | (high << 8)));
  const auto clocks = static_cast<std::uint16_t>(now - lastEdge);
  lastEdge = now;
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(clocks * 10) / 37 - 30);
}

TEST(HostSampler, ACycleOnTheLineGivesTheSamePulseUnitsAsOnTheSimulatedPc) {
  struct Case {
    TimerClocks cycle;
    std::uint16_t units;
  };
  // The C64's short, medium and long pulses as the writer plays them.
  for (const Case c : {Case{461, 94}, Case{640, 142}, Case{844, 198}}) {
    FakePpdev ppdev;
    ppdev.Add(FakePortPath(0), {.statusNow = SquareWaveSignal(c.cycle)});
    TestHost host(ppdev);
    Pc& pc = host.pc();
    pc.DisableInterrupts();
    pc.Out(kPortTimerMode, kTimerModeChannel0Rate);
    pc.Out(kPortTimer0, 0);
    pc.Out(kPortTimer0, 0);
    std::uint16_t lastEdge = 0;
    (void)MeasureCycle(pc, lastEdge);  // from no edge: meaningless
    std::vector<std::uint16_t> units;
    for (int i = 0; i < 101; ++i) units.push_back(MeasureCycle(pc, lastEdge));
    pc.EnableInterrupts();
    std::nth_element(units.begin(), units.begin() + 50, units.end());
    EXPECT_NEAR(units[50], c.units, 1) << c.cycle << " clocks";
  }
}

}  // namespace
}  // namespace pc::host::testing
