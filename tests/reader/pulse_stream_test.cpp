#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "reader/reader.h"
#include "reader_fixture.h"
#include "support/text_count.h"

namespace {

using reader_test::ReaderRun;
using reader_test::TapFile;

constexpr pc::TimerClocks kMillisecond = pc::kTimerInputClock / 1000;

using test_support::Count;

TEST(PulseStream, TapBytesBecomePulseLengthsAndZeroIsLost) {
  ReaderRun run;
  ASSERT_EQ(run.UseTap("t.tap", TapFile({48, 66, 86, 0, 47})), 0);
  std::vector<int> got;
  std::vector<bool> lost;
  run.Do([&] {
    for (int i = 0; i < 5; ++i) {
      got.push_back(reader::NextPulse(run.r));
      lost.push_back(run.r.pulses.PulseLost);
    }
  });
  EXPECT_EQ(got, (std::vector<int>{97, 146, 200, 0, 94}));
  EXPECT_EQ(lost, (std::vector<bool>{false, false, false, true, false}));
  EXPECT_EQ(run.r.settings.speed, 1);  // 0 becomes 1 before the first pulse
}

// Every pulse flashes the palette; no pulse leaves it.
TEST(PulseStream, OnlyARealPulseFlashes) {
  ReaderRun run;
  ASSERT_EQ(run.UseTap("t.tap", TapFile({48, 0, 12, 66})), 0);
  std::vector<std::uint8_t> masks;
  run.Do([&] {
    for (int i = 0; i < 4; ++i) {
      reader::NextPulse(run.r);
      masks.push_back(run.sim.pc.vga.pixelMask);
    }
  });
  const std::uint8_t flashed = 0xFF ^ common::kPaletteFlash;
  EXPECT_EQ(masks, (std::vector<std::uint8_t>{flashed, flashed, flashed, 0xFF}));
  EXPECT_EQ(run.r.pulses.PreviousPulse, 0);
  EXPECT_EQ(run.r.pulses.CurrentPulse, 146);
  EXPECT_FALSE(run.r.pulses.PulseLost);
}

// A pulse polls the keyboard once and then, unless it is lost, flashes with two accesses. Simulated
// time counts every one of them, and an Esc due at any moment is seen by the first poll at or after
// it, wherever the back end's grant of accesses runs out (it ends before a timed key is due). In a
// calibration Esc goes on being seen and the flashes go on; in a load the pulse that sees it is the
// last one taken.
TEST(PulseStream, EveryPulseCountsItsAccessesAndSeesEscOnTime) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(i % 7 == 3 ? 0 : 48);
  struct Case {
    const char* label;
    const char* param1;
    pc::TimerClocks keyAfter;  // clocks after the first pulse is asked for
  } cases[] = {
      {"calibration", "-M", 100},           {"load, on the first poll", "GAME.PRG", 1},
      {"load, on a flash", "GAME.PRG", 2},  {"load, on the next poll", "GAME.PRG", 4},
      {"load, on a pause", "GAME.PRG", 10}, {"load, later", "GAME.PRG", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    run.r.settings.Param1 = c.param1;
    run.r.settings.Param2 = "60";
    ASSERT_EQ(run.UseTap("t.tap", TapFile(bytes)), pc::kExitOk);
    const pc::TimerClocks start = run.sim.now;
    run.sim.KeyAt(start + c.keyAfter, {pc::kScanEsc, 27, true});
    const std::uint8_t maskBefore = run.sim.pc.vga.pixelMask;
    std::size_t taken = 0;
    EXPECT_EQ(run.Do([&] {
      for (; taken < bytes.size(); ++taken) reader::NextPulse(run.r);
    }),
              pc::kExitOk);

    pc::TimerClocks clocks = 0;
    std::size_t seenAt = bytes.size();
    std::size_t flashes = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (clocks + 1 >= c.keyAfter && seenAt == bytes.size()) seenAt = i;
      clocks += bytes[i] == 0 ? 1 : 3;
      flashes += bytes[i] == 0 ? 0 : 1;
    }
    if (std::string(c.param1) == "-M") {
      EXPECT_EQ(taken, bytes.size());
      EXPECT_EQ(run.sim.now - start, clocks);
      const std::uint8_t flashed = flashes % 2 == 0 ? 0 : common::kPaletteFlash;
      EXPECT_EQ(run.sim.pc.vga.pixelMask, maskBefore ^ flashed);
    } else {
      EXPECT_EQ(taken, seenAt);
    }
  }
}

// A file plays at once; the printer port waits for the recorder's keys, or for Space when no
// sense line is wired.
TEST(PulseStream, WaitForPlayBySource) {
  struct Case {
    const char* label;
    bool file;
    bool keysDown;
    bool space;
    bool waits;
  } cases[] = {
      {"file", true, false, false, false},
      {"port, keys down", false, true, false, false},
      {"port, keys up, Space", false, false, true, true},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    if (c.file) {
      ASSERT_EQ(run.UseTap("t.tap", TapFile({48})), 0);
    }
    run.r.settings.LptStatusPort = pc::kLpt1Base + 1;
    run.sim.Recorder(0).keysDown = c.keysDown;
    const pc::TimerClocks spaceAt = 50 * kMillisecond;
    if (c.space) run.sim.KeyAt(spaceAt, {pc::kScanSpace, ' ', true});
    EXPECT_EQ(run.Do([&] { reader::WaitForPlay(run.r); }), pc::kExitOk) << c.label;
    EXPECT_NE(run.Transcript().find("PRESS PLAY ON TAPE\nOK\nSEARCHING\n"), std::string::npos)
        << c.label;
    EXPECT_EQ(run.sim.now >= spaceAt, c.waits) << c.label;
  }
}

// Esc at the start screen ends the run even in a calibration, which otherwise keeps StopLoad
// from acting.
TEST(PulseStream, EscWhileWaitingEndsEvenACalibration) {
  ReaderRun run;
  run.r.settings.Param1 = "-M";
  run.r.settings.Param2 = "60";
  run.r.settings.LptStatusPort = pc::kLpt1Base + 1;
  run.sim.KeyAt(10 * kMillisecond, {pc::kScanEsc, 27, true});
  common::WriteAt(run.r.console, "old text", 1, 5);
  EXPECT_EQ(run.Do([&] { reader::WaitForPlay(run.r); }), pc::kExitOk);
  EXPECT_EQ(run.r.settings.Param1, "");
  EXPECT_EQ(run.r.settings.Param2, "");
  EXPECT_EQ(run.Transcript().find("OK"), std::string::npos);
  EXPECT_EQ(run.sim.Row(5).find("old text"), std::string::npos);  // nothing read: cleared
}

// A stop from outside (a signal on the host) is taken from the start of a load on, which saves
// what it read when it stops; a calibration screen is simply ended by the host, since the wait for
// Enter after one before a load would never see Enter.
TEST(PulseStream, OnlyALoadTakesAStopFromOutside) {
  struct Case {
    const char* label;
    const char* param1;
    const char* param2;
    bool taken;
  } cases[] = {
      {"load", "GAME.PRG", "60", true},
      {"load after its calibration", "GAME.PRG", "", true},
      {"calibration before a load", "GAME.PRG", "-M", false},
      {"calibration only", "-M", "60", false},
      {"view", "-V", "-IT", false},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    ASSERT_EQ(run.UseTap("t.tap", TapFile({48})), 0);
    run.r.settings.Param1 = c.param1;
    run.r.settings.Param2 = c.param2;
    EXPECT_FALSE(run.sim.pc.RequestStop(130)) << c.label;
    run.Do([&] { reader::WaitForPlay(run.r); });
    EXPECT_EQ(run.sim.pc.RequestStop(130), c.taken) << c.label;
  }
}

TEST(PulseStream, StopLoad) {
  struct Case {
    const char* label;
    const char* param1;
    const char* param2;
    bool inputEnded;
    bool collecting;
    bool ends;
    bool clears;
    int stoppedRow;  // where "Stopped." shows, below everything on the screen; 0: nowhere
  } cases[] = {
      {"calibration only", "-M", "60", false, false, false, false, 0},
      {"manual calibration of a load", "GAME.PRG", "-M", false, false, false, false, 0},
      {"load, nothing read", "GAME.PRG", "60", false, false, true, true, 1},
      {"view", "-V", "-IW", false, false, true, true, 1},
      // The end of the file is no stop the user asked for.
      {"load at the end of the file", "GAME.PRG", "60", true, false, true, false, 0},
      {"T64 load collecting", "GAME.T64", "60", false, true, true, false, 6},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    reader::ReaderSettings& s = run.r.settings;
    s.Param1 = c.param1;
    s.Param2 = c.param2;
    s.InputEnded = c.inputEnded;
    run.r.output.T64Collecting = c.collecting;
    run.sim.pc.vga.pixelMask = 0xFF ^ common::kPaletteFlash;
    common::SetBorderColour(run.r.console, 12);
    common::CursorOff(run.r.console);
    common::WriteAt(run.r.console, "shown so far", 1, 5);
    run.r.console.StatusRow = 7;
    bool returned = false;
    // A load that reached the end of its file without saving anything read nothing: exit 1.
    const int expected = c.inputEnded && c.ends ? pc::kExitError : pc::kExitOk;
    EXPECT_EQ(run.Do([&] {
      reader::StopLoad(run.r);
      returned = true;
    }),
              expected)
        << c.label;
    EXPECT_EQ(returned, !c.ends) << c.label;
    EXPECT_EQ(run.sim.Row(5).find("shown so far") == std::string::npos, c.clears) << c.label;
    EXPECT_EQ(Count(run.Transcript(), "Stopped."), c.stoppedRow != 0 ? 1u : 0u) << c.label;
    if (c.stoppedRow != 0) {
      EXPECT_EQ(run.sim.Row(c.stoppedRow).rfind("Stopped.  ", 0), 0u) << c.label;
    }
    if (c.ends) {
      EXPECT_EQ(run.sim.pc.vga.overscan, 0) << c.label;
      EXPECT_EQ(run.sim.pc.vga.pixelMask, 0xFF) << c.label;
      EXPECT_FALSE(run.sim.pc.vga.CursorHidden()) << c.label;
      EXPECT_EQ(run.r.console.StatusRow, 8) << c.label;
    } else {
      EXPECT_EQ(run.sim.pc.vga.overscan, 12) << c.label;
      EXPECT_EQ(run.r.console.StatusRow, 7) << c.label;
    }
  }
}

}  // namespace
