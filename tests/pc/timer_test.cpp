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

std::uint16_t LatchedCount(pc::Pc& p) {
  p.Out(pc::kPortTimerMode, pc::kTimerLatchChannel0);
  const std::uint8_t low = p.In(pc::kPortTimer0);
  const std::uint8_t high = p.In(pc::kPortTimer0);
  return static_cast<std::uint16_t>(low | (high << 8));
}

TEST(IntervalTimer, LatchHoldsTheCountFromTheMomentOfTheLatch) {
  pc::IntervalTimer timer;
  timer.WriteMode(pc::kTimerModeChannel0Rate, 0);
  timer.WriteCounter(0xE8, 100);  // 1000
  timer.WriteCounter(0x03, 100);
  EXPECT_EQ(timer.CurrentCount(350), 750);
  timer.WriteMode(pc::kTimerLatchChannel0, 350);
  EXPECT_EQ(timer.ReadCounter(400), 750 & 0xFF);  // time goes on, the latch stays
  EXPECT_EQ(timer.ReadCounter(900), 750 >> 8);
  // The latch is released: the next pair reads the running count, which has wrapped once.
  EXPECT_EQ(timer.ReadCounter(1200), (1000 - 100) & 0xFF);
  EXPECT_EQ(timer.ReadCounter(1200), (1000 - 100) >> 8);
}

TEST(IntervalTimer, ZeroMeans65536AndReloadWaitsForTheEndOfThePeriod) {
  pc::IntervalTimer timer;
  timer.WriteMode(pc::kTimerModeChannel0Rate, 0);
  timer.WriteCounter(0, 0);
  timer.WriteCounter(0, 0);
  EXPECT_EQ(timer.Period(), 65536u);
  EXPECT_EQ(timer.CurrentCount(1), 65535);
  // A count written mid-period changes nothing until the period in progress ends.
  timer.WriteCounter(100, 1000);
  timer.WriteCounter(0, 1000);
  EXPECT_EQ(timer.NextTerminalCount(1000), 65536u);
  EXPECT_EQ(timer.AdvanceTo(65535), 0u);
  EXPECT_EQ(timer.AdvanceTo(65536 + 250), 3u);  // 65536, then 65636, 65736
  EXPECT_EQ(timer.Period(), 100u);
  EXPECT_EQ(timer.PendingTerminalCount(), 65836u);
  EXPECT_EQ(timer.CurrentCount(65536 + 250), 50);
}

TEST(IntervalTimer, ChannelStandsStillBetweenModeCommandAndCount) {
  pc::IntervalTimer timer;
  timer.WriteMode(pc::kTimerModeChannel0Rate, 10);
  EXPECT_EQ(timer.NextTerminalCount(10), pc::IntervalTimer::kNever);
  EXPECT_EQ(timer.AdvanceTo(1000000), 0u);
  timer.WriteCounter(50, 2000);
  timer.WriteCounter(0, 2000);
  EXPECT_EQ(timer.PendingTerminalCount(), 2050u);
}

TEST(SimulatedTicks, CountedByTheBiosAndPassedToTheUserVector) {
  SimPc sim;
  TickLog log{{}, &sim};
  sim.pc.SetTickVector({&RecordTick, &log});
  LoadRate(sim.pc, 1000);
  const TimerClocks loaded = sim.now;
  sim.Advance(3500);
  ASSERT_EQ(log.times.size(), 3u);
  EXPECT_EQ(log.times[0], loaded + 1000);
  EXPECT_EQ(log.times[2], loaded + 3000);
  EXPECT_EQ(sim.pc.bda.tickCounter, 3u);
  // Read through the ports, the latch holds the count of the moment of the latch command.
  const TimerClocks latchedAt = sim.now + sim.portAccessCost;
  EXPECT_EQ(LatchedCount(sim.pc), 1000 - (latchedAt - (loaded + 3000)));
}

TEST(SimulatedTicks, ArriveOnTimeInALoopThatOnlyReadsPorts) {
  SimPc sim;
  TickLog log{{}, &sim};
  sim.pc.SetTickVector({&RecordTick, &log});
  sim.Advance(10);  // the power-on rate is due only much later
  LoadRate(sim.pc, 100);
  const TimerClocks loaded = sim.now;
  while (log.times.size() < 2) sim.pc.In(pc::kPortKeyboardData);
  EXPECT_EQ(log.times[0], loaded + 100);
  EXPECT_EQ(log.times[1], loaded + 200);
}

TEST(SimulatedTicks, OneTickStaysPendingWhileInterruptsAreOff) {
  SimPc sim;
  TickLog log{{}, &sim};
  sim.pc.SetTickVector({&RecordTick, &log});
  LoadRate(sim.pc, 1000);
  sim.pc.DisableInterrupts();
  sim.Advance(5500);  // five terminal counts: the PIC keeps one request
  EXPECT_TRUE(log.times.empty());
  sim.pc.EnableInterrupts();
  ASSERT_EQ(log.times.size(), 1u);
  EXPECT_EQ(sim.pc.bda.tickCounter, 1u);
}

TEST(SimulatedTicks, TickCounterRollsOverAtMidnight) {
  SimPc sim;
  sim.pc.bda.tickCounter = pc::kTicksPerDay - 1;
  sim.Advance(65536);
  EXPECT_EQ(sim.pc.bda.tickCounter, 0u);
  EXPECT_EQ(sim.pc.bda.midnightFlag, 1);
}

// A handler that reloads the timer at every tick, as a pulse engine does: each count written in
// one tick sets the length of the period after the next one.
struct Reloader {
  pc::Pc* pc;
  std::vector<std::uint16_t> counts;
  std::size_t next = 0;
  std::vector<TimerClocks> times;
  SimPc* sim;
};

void ReloadTick(void* context) {
  auto* r = static_cast<Reloader*>(context);
  r->times.push_back(r->sim->now);
  if (r->next < r->counts.size()) {
    const std::uint16_t c = r->counts[r->next++];
    r->pc->Out(pc::kPortTimer0, static_cast<std::uint8_t>(c));
    r->pc->Out(pc::kPortTimer0, static_cast<std::uint8_t>(c >> 8));
  }
}

TEST(SimulatedTicks, CountWrittenInAHandlerTimesThePeriodAfterTheNextTick) {
  SimPc sim;
  Reloader r{&sim.pc, {300, 200, 100}, 0, {}, &sim};
  sim.pc.SetTickVector({&ReloadTick, &r});
  LoadRate(sim.pc, 500);
  sim.Advance(2000);
  ASSERT_GE(r.times.size(), 5u);
  std::vector<TimerClocks> gaps;
  for (std::size_t i = 1; i < 5; ++i) gaps.push_back(r.times[i] - r.times[i - 1]);
  // The tick that loads a count still ends a period of the old length.
  EXPECT_EQ(gaps, (std::vector<TimerClocks>{500, 300, 200, 100}));
}

}  // namespace
