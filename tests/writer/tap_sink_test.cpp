// The TAP file as the sink writes it, and the failures of the file sink (TAP and WAV alike).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "sink_fixture.h"
#include "support/text_count.h"

namespace {

using sinktest::Long;
using sinktest::SinkTest;
using writer::PulseKind;

const std::vector<std::uint8_t> kSignature = {'C', '6', '4', '-', 'T', 'A',
                                              'P', 'E', '-', 'R', 'A', 'W'};

std::vector<std::uint8_t> NewTapHeader() {
  std::vector<std::uint8_t> header = kSignature;
  header.resize(20, 0);
  return header;
}

class TapSink : public SinkTest {};

TEST_F(TapSink, NewFileHoldsHeaderCodesPauseAndTrailerWithItsLength) {
  UseFile("game.tap", false);
  UseCodes(47, 65, 87, 25, 40);
  const int code = Run([&] {
    OpenSink();
    for (PulseKind k : {PulseKind::Short, PulseKind::Medium, PulseKind::Long}) {
      writer::EmitPulse(w, k);
    }
    writer::PauseBetweenSections(w, writer::kSectionPause);
    writer::EmitPulse(w, PulseKind::Separator);
    writer::FinishTransfer(w);
  });
  EXPECT_EQ(code, pc::kExitOk);

  std::vector<std::uint8_t> expected = NewTapHeader();
  for (std::uint8_t c : {47, 65, 87}) expected.push_back(c);
  expected.insert(expected.end(), 17, 0);  // the pause
  expected.push_back(92);
  expected.insert(expected.end(), 20, 0);  // the trailer
  const std::uint32_t length = static_cast<std::uint32_t>(expected.size() - 20);
  for (int i = 0; i < 4; ++i) expected[16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  EXPECT_EQ(Output(), expected);

  const std::string saving = "Saving GAME.TAP (" + std::to_string(expected.size()) + " bytes)";
  EXPECT_EQ(sim.Row(w.encoder.ProgressRow).rfind(saving, 0), 0u) << Screen();
  EXPECT_EQ(sim.bells, 0);
}

TEST_F(TapSink, C16PauseIs29ZeroCodesAndEveryCodeFlashesTheBorder) {
  UseFile("c16.tap", false);
  w.settings.C16Gaps = true;
  UseCodes(58, 116, 228, 25, 40);
  Run([&] {
    OpenSink();
    const std::uint8_t before = sim.pc.vga.pixelMask;
    // 29 flashes: an odd number toggles the mask
    writer::PauseBetweenSections(w, writer::kC16HeaderPause);
    EXPECT_EQ(sim.pc.vga.pixelMask, before ^ 0xF8);
    writer::EmitPulse(w, PulseKind::Short);
    EXPECT_EQ(sim.pc.vga.pixelMask, before);
    writer::FinishTransfer(w);
  });
  const std::vector<std::uint8_t> file = Output();
  ASSERT_EQ(file.size(), 20u + 29 + 1 + 20);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 20, file.begin() + 49),
            std::vector<std::uint8_t>(29, 0));
  EXPECT_EQ(file[49], 58);
}

// An existing tape as another tool may have left it: reserved bytes set, a stale length field,
// three pulses.
std::vector<std::uint8_t> OldTap(std::uint8_t version, std::uint8_t platform,
                                 std::uint8_t video = 0) {
  std::vector<std::uint8_t> old = kSignature;
  const std::vector<std::uint8_t> rest = {version, platform, video, 0x55, 0xEE, 0xEE,
                                          0xEE,    0xEE,     30,    40,   50};
  old.insert(old.end(), rest.begin(), rest.end());
  return old;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::uint8_t> Zeros(std::size_t n) {
  return std::vector<std::uint8_t>(n, 0);
}

struct AppendCase {
  const char* label;
  std::uint8_t profile;
  std::uint8_t version;
  std::vector<std::uint8_t> added;  // a short pulse, a pause, the trailer
  std::uint8_t video = 0;
};

class TapAppend : public SinkTest, public ::testing::WithParamInterface<AppendCase> {};

// Appending keeps the file's first 16 bytes, sets the length to the new total, and writes in the
// file's own version: zero bytes in version 0, one 0 and the cycles of the tape's machine in
// version 1 (17 zero codes are 317,686 C64 cycles, 29 are 487,742 C16/+4 cycles), in the clock
// the file says (an NTSC VIC20's short pulse is 40, not 43).
TEST_P(TapAppend, WritesInTheFilesOwnVersion) {
  const AppendCase& c = GetParam();
  UseFile("old.tap", false);
  const bool c16 = c.profile == writer::kProfileC16;
  const bool vic20 = c.profile == writer::kProfileVic20;
  const std::vector<std::uint8_t> old = OldTap(c.version, c16 ? 2 : vic20 ? 1 : 0, c.video);
  sinktest::WriteFileBytes(w.settings.OutputFilePath, old);
  w.settings.TapAppend = true;
  w.settings.MachineProfile = c.profile;
  w.settings.C16Gaps = c16;
  writer::SelectTimingSet(w, c16     ? common::kTimingC16
                             : vic20 ? common::kTimingVic20
                                     : common::kTimingC64);
  EXPECT_EQ(Run([&] {
              OpenSink();
              writer::EmitPulse(w, PulseKind::Short);
              writer::PauseBetweenSections(w, writer::kSectionPause);
              writer::FinishTransfer(w);
            }),
            pc::kExitOk);

  std::vector<std::uint8_t> expected = Join({old, c.added});
  const auto length = static_cast<std::uint32_t>(expected.size() - 20);
  for (int i = 0; i < 4; ++i) expected[16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  EXPECT_EQ(Output(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TapAppend,
    ::testing::Values(
        AppendCase{"C64IntoVersion0", writer::kProfileC64, 0, Join({{47}, Zeros(17), Zeros(20)})},
        AppendCase{"C64IntoVersion1",
                   writer::kProfileC64,
                   1,
                   {47, 0, 0xF6, 0xD8, 0x04, 0, 0xF4, 0xB3, 0x05}},
        AppendCase{"C16IntoVersion0", writer::kProfileC16, 0, Join({{52}, Zeros(29), Zeros(20)})},
        AppendCase{"C16IntoVersion1",
                   writer::kProfileC16,
                   1,
                   {52, 0, 0x3E, 0x71, 0x07, 0, 0xF6, 0x21, 0x05}},
        AppendCase{"Vic20IntoNtsc", writer::kProfileVic20, 0, Join({{40}, Zeros(17), Zeros(20)}),
                   1}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.label; });

struct RefusalCase {
  const char* label;
  std::uint8_t profile;
  std::uint8_t version, platform;
  const char* message;
};

class TapAppendRefused : public SinkTest, public ::testing::WithParamInterface<RefusalCase> {};

// A file this program's tape cannot go on is refused before anything is written to it.
TEST_P(TapAppendRefused, BeforeAnythingIsWritten) {
  const RefusalCase& c = GetParam();
  UseFile("old.tap", false);
  const std::vector<std::uint8_t> old = OldTap(c.version, c.platform);
  sinktest::WriteFileBytes(w.settings.OutputFilePath, old);
  w.settings.TapAppend = true;
  w.settings.MachineProfile = c.profile;
  EXPECT_EQ(Run([&] {
              OpenSink();
              ADD_FAILURE() << "the sink opened";
            }),
            pc::kExitError);
  EXPECT_NE(sim.transcript.find(c.message), std::string::npos) << sim.transcript;
  EXPECT_EQ(sim.bells, 1);
  EXPECT_EQ(Output(), old);
  EXPECT_EQ(sim.pc.Files().OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TapAppendRefused,
    ::testing::Values(
        RefusalCase{
            "HalfWaves", writer::kProfileC64, 2, 0,
            "OLD.TAP - is a TAP file of version 2, tapeout appends only to versions 0 and 1"},
        RefusalCase{"Vic20Tape", writer::kProfileC64, 0, 1,
                    "OLD.TAP - is a TAP file for the VIC20, not for the C64"},
        RefusalCase{"C64Tape", writer::kProfileC16, 1, 0,
                    "OLD.TAP - is a TAP file for the C64, not for the C16/+4"},
        RefusalCase{"FastCbmIsAC64Tape", writer::kProfileFastCbm, 0, 3,
                    "OLD.TAP - is a TAP file for the PET, not for the C64"},
        RefusalCase{"NoMachine", writer::kProfilePet, 0, 9,
                    "OLD.TAP - is a TAP file for platform 9, not for the PET"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });

class TapAppendFails : public SinkTest, public ::testing::WithParamInterface<std::uint64_t> {};

// A failed append puts the file back as it was, byte for byte, and says so: whether the disk
// fills up in the middle of the pulses or at the very end, when only the header patch is left.
TEST_P(TapAppendFails, LeavesTheFileAsItWas) {
  std::vector<std::uint8_t> old = OldTap(0, 0);
  old.resize(old.size() + 1000, 47);
  UseFile("old.tap", false);
  sinktest::WriteFileBytes(w.settings.OutputFilePath, old);
  w.settings.TapAppend = true;
  UseCodes(47, 65, 87, 25, 40);
  sim.pc.Files().FailWritesAfter(GetParam());
  EXPECT_EQ(Run([&] {
              OpenSink();
              for (int i = 0; i < 40000; ++i) writer::EmitPulse(w, PulseKind::Short);
              writer::PauseBetweenSections(w, writer::kSectionPause);
              writer::FinishTransfer(w);
            }),
            pc::kExitError);
  EXPECT_EQ(Output(), old);
  EXPECT_NE(sim.transcript.find("OLD.TAP - cannot be written, disk full (I/O error 39)\n"
                                "OLD.TAP - put back as it was before the append"),
            std::string::npos)
      << sim.transcript;
  EXPECT_EQ(Screen().find("Saving"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(DiskFull, TapAppendFails,
                         ::testing::Values(std::uint64_t{100}, std::uint64_t{40000 + 17 + 20}));

// Another program appending to the tape when this one starts: the append waits and says so once,
// then reads the file again, so that its tape follows the other's and the length counts both.
// Esc while it waits leaves the file as the other left it, and nothing is said to be saved.
TEST_F(TapSink, AnAppendWaitsForAnotherProgramsAppendAndGoesBehindIt) {
  struct Case {
    const char* label;
    bool esc;
  };
  for (const Case& c :
       {Case{"the other program lets go", false}, Case{"Esc while waiting", true}}) {
    SCOPED_TRACE(c.label);
    sim.transcript.clear();
    UseFile("old.tap", false);
    const std::vector<std::uint8_t> old = OldTap(0, 0);
    sinktest::WriteFileBytes(w.settings.OutputFilePath, old);
    // The other program's pulses and its length, written while it holds the file.
    const auto patchLength = [](std::vector<std::uint8_t> tap) {
      const auto length = static_cast<std::uint32_t>(tap.size() - 20);
      for (int i = 0; i < 4; ++i) tap[16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
      return tap;
    };
    const std::vector<std::uint8_t> theirs = patchLength(Join({old, {60, 61, 62}}));
    const pc::TimerClocks second = pc::kTimerInputClock;
    sim.fileLocks.Hold(w.settings.OutputFilePath, sim.now + (c.esc ? 10 : 2) * second,
                       [&] { sinktest::WriteFileBytes(w.settings.OutputFilePath, theirs); });
    if (c.esc) {
      sinktest::WriteFileBytes(w.settings.OutputFilePath, theirs);
      sim.KeyAt(sim.now + second, {pc::kScanEsc, 0x1B, true});
    }
    w.settings.TapAppend = true;
    UseCodes(47, 65, 87, 25, 40);
    bool opened = false;
    EXPECT_EQ(Run([&] {
                OpenSink();
                opened = true;
                writer::EmitPulse(w, PulseKind::Short);
                writer::FinishTransfer(w);
              }),
              pc::kExitOk);

    EXPECT_EQ(
        test_support::Count(sim.transcript, "OLD.TAP - is in use by another program, waiting"), 1u)
        << sim.transcript;
    EXPECT_FALSE(sim.fileLocks.ProgramHolds(w.settings.OutputFilePath));
    EXPECT_EQ(opened, !c.esc);
    if (c.esc) {
      EXPECT_EQ(Output(), theirs);
      EXPECT_NE(sim.transcript.find("Stopped."), std::string::npos) << sim.transcript;
      EXPECT_EQ(sim.transcript.find("Saving"), std::string::npos) << sim.transcript;
      continue;
    }
    EXPECT_EQ(Output(), patchLength(Join({theirs, {47}, Zeros(20)})));
  }
}

TEST_F(TapSink, AFullBufferGoesToDiskAtOnceAndTheCloseAddsOnlyTheTrailer) {
  UseFile("full.tap", false);
  UseCodes(47, 65, 87, 25, 40);
  Run([&] {
    OpenSink();
    for (int i = 0; i < 32768 - 20 - 1; ++i) writer::EmitPulse(w, PulseKind::Short);
    EXPECT_EQ(std::filesystem::file_size(w.settings.OutputFilePath), 0u);
    writer::EmitPulse(w, PulseKind::Short);
    EXPECT_EQ(std::filesystem::file_size(w.settings.OutputFilePath), 32768u);
    EXPECT_EQ(Tap().tapFill, 0u);
    writer::FinishTransfer(w);
  });
  const std::vector<std::uint8_t> file = Output();
  ASSERT_EQ(file.size(), 32768u + 20);
  EXPECT_EQ(Long(file, 16), 32768u);
  EXPECT_EQ(file[32767], 47);
  EXPECT_EQ(file[32768], 0);
}

// Failures of the file sink, TAP and WAV alike: a clear message naming the file, a beep, exit
// code 1, never a "Saving" line, and whatever reached the disk stays there.
struct FailureCase {
  const char* label;
  bool wav;
  const char* file;     // in the test folder; "/dev/full" as is
  long long failAfter;  // bytes the disk takes before writes fail; -1 never
  const char* message;
  const char* undone;  // the line after it, when the file had been made; else nullptr
};

class FileSinkFailure : public SinkTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FileSinkFailure, IsReportedWithExitCode1AndNoSavingLine) {
  const FailureCase& c = GetParam();
  if (std::string(c.file) == "/dev/full") {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    UsePath(c.file, c.wav);
  } else {
    UseFile(c.file, c.wav);
  }
  w.settings.WavPolarity = 255;
  UseCodes(47, 65, 87, 25, 40);
  writer::ChooseSignalSink(w);
  if (c.failAfter >= 0) sim.pc.Files().FailWritesAfter(static_cast<std::uint64_t>(c.failAfter));
  const int code = Run([&] {
    writer::OpenSignalSink(w);
    for (int i = 0; i < 40000; ++i) writer::EmitPulse(w, PulseKind::Short);
    writer::FinishTransfer(w);
  });
  EXPECT_EQ(code, pc::kExitError);
  EXPECT_NE(sim.transcript.find(c.message), std::string::npos) << sim.transcript;
  EXPECT_EQ(sim.transcript.find("Saving"), std::string::npos) << sim.transcript;
  EXPECT_EQ(Screen().find("Saving"), std::string::npos);
  EXPECT_GE(sim.bells, 1);
  if (c.undone != nullptr) {
    // Nothing is left that would claim to be a tape.
    EXPECT_NE(sim.transcript.find(std::string(c.message) + "\n" + c.undone), std::string::npos)
        << sim.transcript;
    EXPECT_FALSE(std::filesystem::exists(w.settings.OutputFilePath));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSinkFailure,
    ::testing::Values(FailureCase{"TapCannotBeCreated", false, "no/such/dir.tap", -1,
                                  "DIR.TAP - cannot be written (I/O error 3)", nullptr},
                      FailureCase{"WavCannotBeCreated", true, "no/such/dir.wav", -1,
                                  "DIR.WAV - cannot be written (I/O error 3)", nullptr},
                      FailureCase{"TapDiskFullInTheMiddle", false, "a.tap", 32768 + 100,
                                  "A.TAP - cannot be written, disk full (I/O error 39)",
                                  "A.TAP - removed, since it is not complete"},
                      FailureCase{"WavDiskFullInTheMiddle", true, "a.wav", 20000,
                                  "A.WAV - cannot be written, disk full (I/O error 39)",
                                  "A.WAV - removed, since it is not complete"},
                      FailureCase{"TapToDevFull", false, "/dev/full", -1,
                                  "FULL - cannot be written (I/O error 5)", nullptr},
                      FailureCase{"WavToDevFull", true, "/dev/full", -1,
                                  "FULL - cannot be written (I/O error 5)", nullptr}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

}  // namespace
