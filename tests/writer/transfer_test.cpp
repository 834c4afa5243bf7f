// The start screen of every transfer and the one end path, for file and printer-port output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "pc/ports.h"
#include "sink_fixture.h"
#include "writer/cbm_encoder.h"

namespace {

using sinktest::SinkTest;

constexpr pc::TimerClocks kSecond = pc::kTimerInputClock;
constexpr std::size_t kOldTapSize = 300;

bool Blank(const std::string& row) {
  return row.find_first_not_of(std::string(" \0", 2)) == std::string::npos;
}

struct AnnounceCase {
  const char* label;
  std::uint8_t profile;
  const char* line;
  const char* saving;  // a version 1 file (the C16/+4) writes its trailer in 4 bytes
};

class TransferAnnounce : public SinkTest, public ::testing::WithParamInterface<AnnounceCase> {};

TEST_P(TransferAnnounce, FileOutputShowsTheStartScreenAtOnceAndKeepsItAtTheEnd) {
  UseFile("t.tap", false);
  w.settings.MachineProfile = GetParam().profile;
  w.image.TapeName = "GAME";
  UseCodes(47, 65, 87, 25, 40);
  const int code = Run([&] {
    OpenSink();
    writer::WaitForRecorder(w);
    EXPECT_LT(sim.now, kSecond / 100);  // no wait for the recorder in file output
    EXPECT_EQ(w.encoder.ProgressRow, 4);
    EXPECT_EQ(sim.pc.vga.overscan, 252);
    EXPECT_EQ(sim.pc.vga.pixelMask, 0x07);
    EXPECT_TRUE(sim.pc.vga.CursorHidden());
    common::WriteAt(w.console, "PROGRESS", 1, 5);
    writer::EmitPulse(w, writer::PulseKind::Short);
    writer::FinishTransfer(w);
  });
  EXPECT_EQ(code, pc::kExitOk);
  EXPECT_EQ(sim.Row(1).rfind("PRESS RECORD & PLAY ON TAPE", 0), 0u) << Screen();
  EXPECT_EQ(sim.Row(2).rfind("OK", 0), 0u);
  EXPECT_EQ(sim.Row(3).rfind(GetParam().line, 0), 0u);
  EXPECT_EQ(sim.Row(5).rfind("PROGRESS", 0), 0u);
  EXPECT_EQ(sim.Row(6).rfind(GetParam().saving, 0), 0u);
  EXPECT_EQ(sim.pc.vga.pixelMask, 0xFF);
  EXPECT_EQ(sim.pc.vga.overscan, 0);
  EXPECT_EQ(sim.pc.speakerGate, 0);
  EXPECT_FALSE(sim.pc.vga.CursorHidden());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, TransferAnnounce,
    ::testing::Values(
        AnnounceCase{"C64", writer::kProfileC64, "SAVING GAME", "Saving T.TAP (41 bytes)"},
        AnnounceCase{"Pet", writer::kProfilePet, "WRITING GAME", "Saving T.TAP (41 bytes)"},
        AnnounceCase{"C16", writer::kProfileC16, "SAVING GAME", "Saving T.TAP (25 bytes)"}),
    [](const ::testing::TestParamInfo<AnnounceCase>& info) { return info.param.label; });

class Transfer : public SinkTest {};

TEST_F(Transfer, EscClearsTheScreenAndStillCompletesTheFile) {
  UseFile("esc.tap", false);
  UseCodes(47, 65, 87, 25, 40);
  const int code = Run([&] {
    OpenSink();
    writer::WaitForRecorder(w);
    writer::EmitPulse(w, writer::PulseKind::Short);
    sim.pc.KeyEvent(pc::kScanEsc, 27, true);
    if (common::EscPressed(w.console)) writer::FinishTransfer(w);
    ADD_FAILURE() << "Esc was not seen";
  });
  EXPECT_EQ(code, pc::kExitOk);
  // The cleared screen says why it is empty, and which file holds what was sent.
  EXPECT_EQ(sim.Row(1).rfind("Stopped.  ", 0), 0u) << Screen();
  EXPECT_EQ(sim.Row(2).rfind("ESC.TAP holds what was sent (41 bytes)  ", 0), 0u) << Screen();
  for (int row = 3; row <= pc::kTextRows; ++row) EXPECT_TRUE(Blank(sim.Row(row))) << row;
  EXPECT_NE(sim.transcript.find("Stopped.\nESC.TAP holds what was sent (41 bytes)\n"),
            std::string::npos)
      << sim.transcript;
  const auto file = Output();
  ASSERT_EQ(file.size(), 20u + 1 + 20);
  EXPECT_EQ(sinktest::Long(file, 16), 21u);
  EXPECT_EQ(sim.pc.vga.pixelMask, 0xFF);
}

// A stop from outside (a signal on the host) ends a transfer as Esc does, with its own exit code:
// a new file is completed, an append is taken back (half a program at the end of a tape is worth
// less than the tape as it was). The screen is cleared only where there is nothing left to say.
struct StopCase {
  const char* label;
  bool wav;
  bool append;
};

class TransferStop : public SinkTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TransferStop, EndsItAsEscDoesWithTheStopsCode) {
  const StopCase& c = GetParam();
  UseFile(c.wav ? "t.wav" : "t.tap", c.wav);
  std::vector<std::uint8_t> old(kOldTapSize, 47);
  const std::string sig = "C64-TAPE-RAW";
  std::copy(sig.begin(), sig.end(), old.begin());
  std::fill(old.begin() + 12, old.begin() + 20, 0);
  if (c.append) sinktest::WriteFileBytes(w.settings.OutputFilePath, old);
  w.settings.TapAppend = c.append;
  w.settings.WavPolarity = 255;
  UseCodes(47, 65, 87, 25, 40);
  EXPECT_FALSE(sim.pc.RequestStop(143));  // not taken before the transfer: the process just ends
  const int code = Run([&] {
    OpenSink();
    writer::WaitForRecorder(w);
    for (int i = 0; i < 5000; ++i) writer::EmitPulse(w, writer::PulseKind::Short);
    EXPECT_TRUE(sim.pc.RequestStop(143));
    EXPECT_FALSE(sim.pc.RequestStop(130));  // only the first counts
    writer::StopOnEsc(w);
    ADD_FAILURE() << "the stop was not seen";
  });
  EXPECT_EQ(code, 143);
  const auto file = Output();
  if (c.append) {
    EXPECT_EQ(file, old);
    EXPECT_NE(Screen().find("T.TAP - put back as it was before the append"), std::string::npos)
        << Screen();
    return;
  }
  EXPECT_EQ(sim.Row(1).rfind("Stopped.  ", 0), 0u) << Screen();
  // The file's Saving line went with the cleared screen: what it holds is said again.
  const std::string holds = (c.wav ? "T.WAV" : "T.TAP") + std::string(" holds what was sent (") +
                            std::to_string(file.size()) + " bytes)  ";
  EXPECT_EQ(sim.Row(2).rfind(holds, 0), 0u) << Screen();
  for (int row = 3; row <= pc::kTextRows; ++row) EXPECT_TRUE(Blank(sim.Row(row))) << row;
  ASSERT_GT(file.size(), 5000u);
  if (c.wav) {
    EXPECT_EQ(sinktest::Long(file, 4), file.size() - 8);
    EXPECT_EQ(sinktest::Long(file, 40), file.size() - 44);
  } else {
    EXPECT_EQ(file.size(), 20u + 5000 + 20);
    EXPECT_EQ(sinktest::Long(file, 16), file.size() - 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TransferStop,
                         ::testing::Values(StopCase{"NewTap", false, false},
                                           StopCase{"NewWav", true, false},
                                           StopCase{"AppendedTap", false, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return info.param.label;
                         });

// The printer-port start waits for the recorder's keys (or Space), then 10 x 65536 us.
struct WaitCase {
  const char* label;
  bool manualStart;
  bool keysDown;
  std::uint8_t key;     // pressed at one second; 0 none
  int exitCode;         // -1: the wait returns
  double returnsAfter;  // seconds, at least
};

class RecorderWait : public SinkTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RecorderWait, EndsOnTheSenseLineOrSpaceAndEscStops) {
  const WaitCase& c = GetParam();
  sim.SetPrinterPorts({pc::kLpt1Base});
  sim.Recorder(0).keysDown = c.keysDown;
  w.settings.LptBase = pc::kLpt1Base;
  w.settings.ManualStart = c.manualStart;
  if (c.key != 0) sim.KeyAt(kSecond, {c.key, 0, true});
  bool returned = false;
  const int code = Run([&] {
    OpenSink();
    writer::WaitForRecorder(w);
    returned = true;
    EXPECT_GE(sim.now, static_cast<pc::TimerClocks>(c.returnsAfter * kSecond));
    // Nothing is left of the hint a wait for keys showed on this row.
    EXPECT_EQ(sim.Row(2), "OK" + std::string(78, ' '));
    w.console.lastKeyCode = 0;
    writer::FinishTransfer(w);
  });
  EXPECT_EQ(returned, c.exitCode < 0);
  EXPECT_EQ(code, pc::kExitOk);
  // Whichever way it ended: handler gone, timer back to the slow tick, data lines low.
  EXPECT_EQ(sim.pc.GetTickVector().handler, nullptr);
  EXPECT_EQ(sim.pc.printerPorts[0].data, 0);
  EXPECT_EQ(sim.pc.vga.pixelMask, 0xFF);
  EXPECT_EQ(sim.pc.speakerGate, 0);
  sim.Advance(2 * 65536);
  EXPECT_EQ(sim.pc.timer.Period(), 65535u);
  if (c.exitCode >= 0) {
    EXPECT_EQ(sim.Row(1).rfind("Stopped.  ", 0), 0u) << Screen();
    EXPECT_TRUE(Blank(sim.Row(2))) << Screen();
  }
}

// Without the sense line (-c1..-c3) only Space or Esc can end the wait, and the row under the
// prompt says so while it lasts; a wait the recorder can end shows the specified screen alone.
class KeysHint : public SinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeysHint, AWaitOnlyKeysCanEndSaysWhichKeys) {
  const bool manualStart = GetParam();
  sim.SetPrinterPorts({pc::kLpt1Base});
  w.settings.LptBase = pc::kLpt1Base;
  w.settings.ManualStart = manualStart;
  sim.timeLimit = 2 * kSecond;  // still waiting then
  const int code = Run([&] {
    OpenSink();
    writer::WaitForRecorder(w);
  });
  EXPECT_EQ(code, pc::sim::kExitTimeLimit);
  EXPECT_EQ(sim.Row(1).rfind("PRESS RECORD & PLAY ON TAPE  ", 0), 0u);
  EXPECT_EQ(sim.Row(2),
            manualStart ? "Space starts, Esc stops" + std::string(57, ' ') : std::string(80, ' '));
}

INSTANTIATE_TEST_SUITE_P(Waits, KeysHint, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ManualStart" : "SenseLine";
                         });

constexpr double kSettle = 10 * 65536e-6;

INSTANTIATE_TEST_SUITE_P(Cases, RecorderWait,
                         ::testing::Values(WaitCase{"KeysDown", false, true, 0, -1, kSettle},
                                           WaitCase{"SpaceWithoutRecorder", false, false,
                                                    pc::kScanSpace, -1, 1 + kSettle},
                                           WaitCase{"ManualStartIgnoresTheSense", true, true,
                                                    pc::kScanSpace, -1, 1 + kSettle},
                                           WaitCase{"EscStops", true, false, pc::kScanEsc, 0, 0}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return info.param.label;
                         });

}  // namespace
