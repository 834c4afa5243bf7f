// The Pc reports port accesses to the simulated PC in batches; simulated time must come out as if
// every access had been reported on its own.
#include <gtest/gtest.h>

#include <vector>

#include "pc/sim/sim_pc.h"
#include "pc/timer_helpers.h"

namespace {

using pc::TimerClocks;
using pc::sim::SimPc;
using pc_test::LoadRate;
using pc_test::RecordTick;
using pc_test::TickLog;

struct KeyCase {
  const char* label;
  TimerClocks cost;
  int readsBeforeKeyIsSet;  // 0: set before the loop starts
  TimerClocks keyAfter;     // clocks after the loop's start
  TimerClocks seenAfter;    // when the loop's read sees it
};

TEST(PortGrant, ATimedKeyIsSeenByTheFirstReadAtOrAfterItsTime) {
  const KeyCase cases[] = {
      {"set ahead, one clock per access", 1, 0, 5000, 5000},
      {"set ahead, three clocks per access", 3, 0, 5000, 5001},
      {"set between reads, still ahead", 1, 10, 50, 50},
      {"set between reads, already due", 1, 10, 5, 11},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    SimPc sim;
    sim.portAccessCost = c.cost;
    const TimerClocks start = sim.now;
    const auto scheduleKey = [&] { sim.KeyAt(start + c.keyAfter, {pc::kScanEsc, 27, true}); };
    if (c.readsBeforeKeyIsSet == 0) scheduleKey();
    for (int i = 0; i < c.readsBeforeKeyIsSet; ++i) {
      ASSERT_NE(sim.pc.In(pc::kPortKeyboardData), pc::kScanEsc);
    }
    if (c.readsBeforeKeyIsSet != 0) scheduleKey();
    while (sim.pc.In(pc::kPortKeyboardData) != pc::kScanEsc) {
    }
    EXPECT_EQ(sim.now - start, c.seenAfter);
  }
}

TEST(PortGrant, AFasterRateSetBetweenTicksTakesEffectAtOnce) {
  SimPc sim;
  TickLog log{{}, &sim};
  sim.pc.SetTickVector({&RecordTick, &log});
  LoadRate(sim.pc, 1000);
  const TimerClocks loaded = sim.now;
  while (log.times.empty()) sim.pc.In(pc::kPortDacPixelMask);
  EXPECT_EQ(log.times[0], loaded + 1000);
  // Read until well into the long period, so the batch granted for it is partly used.
  for (int i = 0; i < 300; ++i) sim.pc.In(pc::kPortDacPixelMask);
  LoadRate(sim.pc, 100);
  const TimerClocks reloaded = sim.now;
  while (log.times.size() < 3) sim.pc.In(pc::kPortDacPixelMask);
  EXPECT_EQ(log.times[1], reloaded + 100);
  EXPECT_EQ(log.times[2], reloaded + 200);
}

TEST(PortGrant, AccessesNotYetReportedStillCountWhenTimeIsMovedOrTheProgramEnds) {
  SimPc sim;
  sim.portAccessCost = 2;
  const TimerClocks start = sim.now;
  for (int i = 0; i < 10; ++i) sim.pc.Out(pc::kPortSpeaker, 0);
  sim.Advance(100);
  EXPECT_EQ(sim.now - start, 10 * 2 + 100u);

  const TimerClocks before = sim.now;
  EXPECT_EQ(pc::RunProgram(sim.pc,
                           [&] {
                             for (int i = 0; i < 7; ++i) sim.pc.In(pc::kPortSpeaker);
                           }),
            pc::kExitOk);
  EXPECT_EQ(sim.now - before, 7 * 2u);
}

}  // namespace
