#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/cbm_tape.h"
#include "pc/ports.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using pc::TimerClocks;
using reader_test::ReaderRun;

constexpr TimerClocks kMs = pc::kTimerInputClock / 1000;
constexpr std::uint8_t kDot = 7;
constexpr std::uint8_t kMark = 4;
constexpr int kRowPulses = 64;

// TAP bytes and the x where their dots land (b x 2.7 - 32).
constexpr std::uint8_t kTapShort = 48;
constexpr int kShortX = 97;
constexpr std::uint8_t kTapMedium = 66;
constexpr int kMediumX = 146;

// Runs of one TAP byte each, end to end.
std::vector<std::uint8_t> Pulses(std::initializer_list<std::pair<std::uint8_t, std::size_t>> runs) {
  std::vector<std::uint8_t> all;
  for (const auto& [value, count] : runs) all.insert(all.end(), count, value);
  return all;
}

std::vector<std::uint8_t> TapOf(const std::vector<std::uint8_t>& pulses) {
  const auto header = common::MakeTapHeader(0, common::kTapPlatformC64, common::kTapVideoPal,
                                            static_cast<std::uint32_t>(pulses.size()));
  std::vector<std::uint8_t> file;
  file.reserve(header.size() + pulses.size());
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), pulses.begin(), pulses.end());
  return file;
}

// An 8-bit mono WAV of a square wave, a cycle every `period` samples.
std::vector<std::uint8_t> SquareWav(std::size_t samples, std::size_t period) {
  const auto header = common::MakeWavHeader();
  std::vector<std::uint8_t> file(header.begin(), header.end());
  for (std::size_t i = 0; i < samples; ++i) file.push_back(i % period < period / 2 ? 200 : 56);
  common::PatchWavSizes(file, file.size());
  return file;
}

// The screen in the calibration-only mode ("-M"): its own Esc test ends it and a file rewinds.
struct ScreenRun : ReaderRun {
  explicit ScreenRun(std::uint8_t calibrationSpeed) {
    r.settings.Param1 = "-M";
    r.settings.CalibrationSpeed = calibrationSpeed;
  }
  void Tap(const std::vector<std::uint8_t>& pulses) {
    ASSERT_EQ(UseTap("cal.tap", TapOf(pulses)), 0);
  }
  void Wav(const std::vector<std::uint8_t>& file) {
    dir.Write("cal.wav", file);
    r.settings.TapSource = false;
    r.settings.SignalFileArg = dir / "cal.wav";
    ASSERT_EQ(Do([&] { reader::OpenSignalFile(r); }), 0);
  }
  void Press(std::uint8_t scanCode, TimerClocks at, TimerClocks hold = kMs) {
    sim.KeyAt(at, {scanCode, 0, true});
    sim.KeyAt(at + hold, {scanCode, 0, false});
  }
  // Runs the screen until Esc at `escAt`; gives the exit code.
  int Screen(TimerClocks escAt) {
    sim.KeyAt(escAt, {pc::kScanEsc, 0x1B, true});
    const int code = Do([&] { reader::CalibrationScreen(r); });
    EXPECT_EQ(sim.pc.vga.mode, 3);  // text again when the screen ends
    return code;
  }

  // A text mode set leaves the graphics memory as the screen left it.
  std::uint8_t Pixel(int x, int y) const {
    return sim.pc.vga.graphics[static_cast<std::size_t>(y * pc::kGraphicsWidth + x)];
  }
  // The lit pixels of row `y`: x and colour.
  std::vector<std::pair<int, int>> Lit(int y) const {
    std::vector<std::pair<int, int>> lit;
    for (int x = 0; x < pc::kGraphicsWidth; ++x) {
      if (Pixel(x, y) != 0) lit.emplace_back(x, Pixel(x, y));
    }
    return lit;
  }
  // The lowest row the marks reached: the row of the last pulse taken.
  int LastMarkedRow(int speed) const {
    int last = -1;
    for (int y = 0; y < pc::kGraphicsHeight; ++y) {
      if (Pixel(speed, y) == kMark) last = y;
    }
    return last;
  }
};

// The marks of `speed` and the dot at `dotX` (none when negative), in the order Lit gives.
std::vector<std::pair<int, int>> RowOf(int speed, int dotX) {
  std::vector<std::pair<int, int>> row;
  for (int k = 1; k <= 4; ++k) row.emplace_back(k * speed, kMark);
  if (dotX >= 0) row.emplace_back(dotX, kDot);
  std::sort(row.begin(), row.end());
  return row;
}

TEST(CalibrationScreen, DotsSixtyFourPulsesToARowBetweenTheFourMarks) {
  ScreenRun run(57);
  // Rows of short pulses, of medium ones, and of lost ones (TAP byte 0: no dot).
  std::vector<std::uint8_t> pulses;
  for (int i = 0; i < 8; ++i) {
    const auto part = Pulses({{kTapShort, kRowPulses}, {kTapMedium, kRowPulses}, {0, kRowPulses}});
    pulses.insert(pulses.end(), part.begin(), part.end());
  }
  run.Tap(pulses);
  EXPECT_EQ(run.Screen(300 * kMs), 0);

  const int last = run.LastMarkedRow(57);
  ASSERT_GE(last, 6);
  ASSERT_LT(last, static_cast<int>(pulses.size()) / kRowPulses);
  // Row 0 has the marks only: the first row's pulses are not drawn.
  EXPECT_EQ(run.Lit(0), RowOf(57, -1));
  const int dotOfRow[] = {kShortX, kMediumX, -1};
  for (int y = 1; y < last; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(run.Lit(y), RowOf(57, dotOfRow[y % 3]));
  }
  for (int y = last + 1; y < pc::kGraphicsHeight; ++y) ASSERT_TRUE(run.Lit(y).empty()) << y;
  // A short pulse lies between the first and second mark, a medium one between the second and
  // the third.
  EXPECT_GT(kShortX, 57);
  EXPECT_LT(kShortX, 114);
  EXPECT_GT(kMediumX, 114);
  EXPECT_LT(kMediumX, 171);
}

TEST(CalibrationScreen, ClearsAfter12736PulsesAndStartsAtTheTop) {
  ScreenRun run(57);
  run.Tap(Pulses({{kTapShort, 12736}, {kTapMedium, 4000}}));
  // About 2000 pulses past the clear.
  EXPECT_EQ(run.Screen(6200 * kMs), 0);

  const int last = run.LastMarkedRow(57);
  ASSERT_GE(last, 4);
  ASSERT_LT(last, 4000 / kRowPulses);
  for (int y = 1; y < last; ++y) ASSERT_EQ(run.Lit(y), RowOf(57, kMediumX)) << y;
  // Nothing of the first screen is left below: not its dots, not its marks.
  for (int y = last + 1; y < pc::kGraphicsHeight; ++y) ASSERT_TRUE(run.Lit(y).empty()) << y;
}

TEST(CalibrationScreen, ArrowKeysMoveTheMarksAndEscSetsTheSpeed) {
  struct Key {
    std::uint8_t scanCode;
    int holdMs = 1;
  };
  struct Case {
    const char* label;
    std::uint8_t start;
    std::vector<Key> keys;  // 4 ms apart
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"no key: not set, no marks", 5, {}, 5},
      {"left from not set jumps to 57", 5, {{pc::kScanLeft}}, 57},
      {"right from not set jumps to 59", 5, {{pc::kScanRight}}, 59},
      {"one step per press", 57, {{pc::kScanRight}, {pc::kScanRight}, {pc::kScanLeft}}, 58},
      {"a held key moves once", 57, {{pc::kScanRight, 30}}, 58},
      {"left stops at 6", 8, {{pc::kScanLeft}, {pc::kScanLeft}, {pc::kScanLeft}}, 6},
      {"right stops at 79", 77, {{pc::kScanRight}, {pc::kScanRight}, {pc::kScanRight}}, 79},
      {"other keys do nothing", 40, {{pc::kScanUp}, {pc::kScanSpace}, {pc::kScanKeypadPlus}}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScreenRun run(c.start);
    run.Tap(Pulses({{kTapShort, 3000}}));
    TimerClocks at = 10 * kMs;
    for (const Key& k : c.keys) {
      run.Press(k.scanCode, at, static_cast<TimerClocks>(k.holdMs) * kMs);
      at += static_cast<TimerClocks>(k.holdMs + 3) * kMs;
    }
    run.r.settings.speed = 0;
    EXPECT_EQ(run.Screen(at + 100 * kMs), 0);
    EXPECT_EQ(run.r.settings.CalibrationSpeed, c.expected);
    EXPECT_EQ(run.r.settings.speed, c.expected);
    // The last row drawn carries the marks where the keys left them.
    if (c.expected == 5) {
      for (int y = 0; y < pc::kGraphicsHeight; ++y) {
        for (const auto& [x, colour] : run.Lit(y)) ASSERT_NE(colour, kMark) << x << "," << y;
      }
    } else {
      const int last = run.LastMarkedRow(c.expected);
      ASSERT_GE(last, 1);
      EXPECT_EQ(run.Lit(last), RowOf(c.expected, kShortX));
    }
  }
}

TEST(CalibrationScreen, KeypadKeysSetThePolarityOfAWavSourceOnly) {
  struct Case {
    const char* label;
    bool wav;
    std::uint8_t before;
    std::uint8_t key;
    std::uint8_t after;
  };
  const Case cases[] = {
      {"WAV, minus", true, 0xFF, pc::kScanKeypadMinus, 0x00},
      {"WAV, plus", true, 0x00, pc::kScanKeypadPlus, 0xFF},
      {"TAP, minus", false, 0xFF, pc::kScanKeypadMinus, 0xFF},
      {"TAP, plus", false, 0x00, pc::kScanKeypadPlus, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScreenRun run(57);
    if (c.wav) {
      run.Wav(SquareWav(20000, 40));
    } else {
      run.Tap(Pulses({{kTapShort, 3000}}));
    }
    run.r.settings.PolarityMask = c.before;
    run.Press(c.key, 10 * kMs);
    EXPECT_EQ(run.Screen(20 * kMs), 0);
    EXPECT_EQ(run.r.settings.PolarityMask, c.after);
  }
}

TEST(CalibrationScreen, ASilentPrinterPortHoldsTheRows) {
  ScreenRun run(57);
  run.r.settings.LptStatusPort = pc::kLpt1Base + 1;
  run.sim.Recorder(0).keysDown = true;  // playing, but the tape is blank
  // Every time-out would take a row position: 64 of them in about 4 s of 65535-poll time-outs.
  EXPECT_EQ(run.Screen(10000 * kMs), 0);
  EXPECT_EQ(run.LastMarkedRow(57), 0);
  EXPECT_EQ(run.r.settings.speed, 57);
}

}  // namespace
