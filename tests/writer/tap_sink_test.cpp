// The TAP file as the sink writes it, and the failures of the file sink (TAP and WAV alike).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sink_fixture.h"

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

TEST_F(TapSink, AppendingKeepsTheFirst16BytesAndSetsTheTotalLength) {
  UseFile("old.tap", false);
  // Another tool's file: version 1, reserved bytes set, a stale length field.
  std::vector<std::uint8_t> old = kSignature;
  for (std::uint8_t b : {1, 7, 8, 9, 0xEE, 0xEE, 0xEE, 0xEE, 30, 40, 50}) old.push_back(b);
  sinktest::WriteFileBytes(w.settings.OutputFilePath, old);
  w.settings.TapAppend = true;
  UseCodes(47, 65, 87, 25, 40);
  EXPECT_EQ(Run([&] {
              OpenSink();
              writer::EmitPulse(w, PulseKind::Short);
              writer::FinishTransfer(w);
            }),
            pc::kExitOk);

  const std::vector<std::uint8_t> file = Output();
  ASSERT_EQ(file.size(), old.size() + 1 + 20);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 16),
            std::vector<std::uint8_t>(old.begin(), old.begin() + 16));
  EXPECT_EQ(Long(file, 16), file.size() - 20);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 20, file.begin() + 24),
            (std::vector<std::uint8_t>{30, 40, 50, 47}));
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
  long long sizeLeft;  // bytes on disk afterwards; -1 not checked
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
  if (c.sizeLeft >= 0) {
    EXPECT_EQ(std::filesystem::file_size(w.settings.OutputFilePath),
              static_cast<std::uintmax_t>(c.sizeLeft));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSinkFailure,
    ::testing::Values(FailureCase{"TapCannotBeCreated", false, "no/such/dir.tap", -1,
                                  "DIR.TAP - cannot be written (I/O error 3)", -1},
                      FailureCase{"WavCannotBeCreated", true, "no/such/dir.wav", -1,
                                  "DIR.WAV - cannot be written (I/O error 3)", -1},
                      FailureCase{"TapDiskFullInTheMiddle", false, "a.tap", 32768 + 100,
                                  "A.TAP - cannot be written, disk full (I/O error 39)",
                                  32768 + 100},
                      FailureCase{"WavDiskFullInTheMiddle", true, "a.wav", 20000,
                                  "A.WAV - cannot be written, disk full (I/O error 39)", 20000},
                      FailureCase{"TapToDevFull", false, "/dev/full", -1,
                                  "FULL - cannot be written (I/O error 5)", -1},
                      FailureCase{"WavToDevFull", true, "/dev/full", -1,
                                  "FULL - cannot be written (I/O error 5)", -1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

}  // namespace
