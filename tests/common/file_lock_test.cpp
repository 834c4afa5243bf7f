/*
 * Checks how LockForAppend waits for a file that another program has locked, on a simulated PC
 * whose clock makes the waits exact. Each row sets the lock's release time and the Esc events in
 * advance, then makes the call inside RunProgram. The returned code, the time passed, the number
 * of notices and the lock's final holder must all agree.
 */
#include "common/file_lock.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "support/temp_dir.h"

namespace {

using pc::TimerClocks;

constexpr TimerClocks kSecond = pc::kTimerInputClock;
constexpr TimerClocks kNever = pc::IntervalTimer::kNever;

// The wait for a file another program holds: how long it lasts, and which Esc ends it.
TEST(LockForAppend, WaitsForTheOtherProgramAndStopsOnlyAtAFreshEsc) {
  struct Key {
    TimerClocks time;
    bool pressed;
  };
  struct Case {
    const char* label;
    std::optional<TimerClocks> heldUntil;  // none: nobody holds it
    // Such a press must not end the wait; Esc counts only after it has been let go and pressed
    // again.
    bool escDownBefore;                    // the Esc that stopped a load, still down
    bool stoppedBefore;                    // a stop from outside, taken before the wait
    std::vector<Key> esc;
    std::uint16_t code;
    TimerClocks endsAfter;
  };
  const Case cases[] = {
      {"free", std::nullopt, false, false, {}, pc::kDosOk, 0},
      {"held for two seconds", 2 * kSecond, false, false, {}, pc::kDosOk, 2 * kSecond},
      {"Esc while waiting",
       kNever,
       false,
       false,
       {{kSecond, true}},
       pc::kDosLockViolation,
       kSecond},
      {"an Esc down from before is let go",
       kSecond,
       true,
       false,
       {{kSecond / 2, false}},
       pc::kDosOk,
       kSecond},
      {"an Esc down from before, let go and pressed again",
       kNever,
       true,
       false,
       {{kSecond / 2, false}, {kSecond, true}},
       pc::kDosLockViolation,
       kSecond},
      {"a stop from outside before the wait", kSecond, false, true, {}, pc::kDosOk, kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_support::TempDir dir;
    const std::string path = dir.Write("tape.tap", {1, 2, 3});
    pc::sim::SimPc sim;
    common::Console console(sim.pc, common::ProgramVariant::Writer);
    if (c.heldUntil) sim.fileLocks.Hold(path, *c.heldUntil);
    if (c.escDownBefore) sim.pc.KeyEvent(pc::kScanEsc, 0x1B, true);
    if (c.stoppedBefore) {
      // Stops must be taken before one can be requested. This one precedes the wait, so the lock
      // is still obtained after a second.
      sim.pc.TakeStops(true);
      ASSERT_TRUE(sim.pc.RequestStop(130));
    }
    for (const Key& k : c.esc) sim.KeyAt(k.time, {pc::kScanEsc, 0x1B, k.pressed});
    pc::DosFile file(sim.pc.Files());
    ASSERT_EQ(file.Open(path, pc::DosAccess::Read), pc::kDosOk);
    int said = 0;
    std::uint16_t code = 0xFFFF;
    pc::RunProgram(sim.pc, [&] { code = common::LockForAppend(console, file, [&] { ++said; }); });
    EXPECT_EQ(code, c.code);
    // The callback runs once when the lock is found held, however long the wait, and not at all
    // when it is free.
    EXPECT_EQ(said, c.heldUntil ? 1 : 0);
    EXPECT_GE(sim.now, c.endsAfter);
    EXPECT_LT(sim.now, c.endsAfter + kSecond / 10);
    // The program ends up owning the lock exactly when the call succeeded.
    EXPECT_EQ(sim.fileLocks.ProgramHolds(path), code == pc::kDosOk);
  }
}

}  // namespace
