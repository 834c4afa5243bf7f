// Whole runs of tapeout on the host back end with its answers and keys piped in: what their
// transcripts hold when screen rows change many times a second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/program_files.h"
#include "support/text_count.h"
#include "tests/pc/fake_ppdev.h"
#include "tests/pc/host_fixture.h"
#include "writer/cbm_encoder.h"
#include "writer/writer.h"

namespace pc::host::testing {
namespace {

using test_support::Count;

class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("host_run_" + std::to_string(::getpid()) + "_" + name)) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// A whole transfer answered through a pipe: a few dozen lines, whatever the program's size.
TEST(HostTranscriptOfARun, APipedTransferOfALargeProgramIsAFewDozenLines) {
  std::vector<std::uint8_t> prg = {0x01, 0x08};
  for (int i = 0; i < 40000; ++i) prg.push_back(static_cast<std::uint8_t>(i * 7));
  const TempFile file("large.prg", prg);
  const std::string wav = file.path() + ".wav";
  FakePpdev ppdev;
  // Polarity, speed adjustment, the name, no changes, BASIC FILE, start.
  TestHost host(ppdev, "N\n0\nLARGE\nN\n1\nY\n");
  writer::Writer w(host.pc());
  EXPECT_EQ(host.Run([&] { writer::RunWriter(w, {file.path(), "-ow", wav}); }), kExitOk);
  std::filesystem::remove(wav);
  const std::string out = host.Output();
  EXPECT_LT(Count(out, "\n"), 100u) << out;
  EXPECT_NE(out.find("PROGRAM 2/2: 0\n"), std::string::npos) << out;
}

// On the printer port the program waits for the tick thread between pulses all the time, and
// the countdown changes with every byte: the transcript shows it about once a second and its end.
TEST(HostTranscriptOfARun, APrinterPortBlockCountsDownAboutOnceASecond) {
  FakePpdev ppdev;
  ppdev.Add(FakePortPath(0));
  TestHost host(ppdev);
  writer::Writer w(host.pc());
  const std::vector<std::uint8_t> bytes(300, 0x55);  // about three seconds at the C64's speed
  const auto start = std::chrono::steady_clock::now();
  const int code = host.Run([&] {
    w.settings.LptBase = kLpt1Base;
    writer::SelectTimingSet(w, common::kTimingC64);
    writer::ChooseSignalSink(w);
    writer::OpenSignalSink(w);
    w.encoder.ProgressRow = 5;
    writer::EmitDataBlock(w, bytes, writer::BlockLabel::Program);
    writer::SinkDrain(w);
    writer::HookTickHandler(w, false);
  });
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const std::string out = host.Output();
  // A busy machine may disturb the signal; the transcript is what is looked at.
  EXPECT_TRUE(code == kExitOk || out.find("timing was disturbed") != std::string::npos) << out;
  const std::size_t countdown = Count(out, std::string(13, ' '));
  EXPECT_GE(countdown, 1u) << out;
  EXPECT_LE(countdown, static_cast<std::size_t>(seconds.count()) + 2) << out;
  EXPECT_NE(out.find(std::string(13, ' ') + "0\n"), std::string::npos) << out;  // the end
}

// The T64 list redraws twenty rows at every arrow: the transcript shows the list as it stood
// when it was left, not once per key.
TEST(HostTranscriptOfARun, TheT64ListUnderMovingArrowsIsShownAsItWasLeft) {
  constexpr int kEntries = 30;
  const common::T64Header header = common::MakeT64Header("TEST TAPE", kEntries, kEntries);
  std::vector<std::uint8_t> image(header.bytes.begin(), header.bytes.end());
  const std::uint32_t firstData = common::kT64HeaderSize + kEntries * common::kT64EntrySize;
  for (int k = 0; k < kEntries; ++k) {
    const common::T64Entry e = common::MakeT64Entry(common::kT64EntryTapeFile, 0x82, 0x0801, 0x0802,
                                                    firstData + static_cast<std::uint32_t>(k),
                                                    "ENTRY " + std::to_string(k + 1));
    image.insert(image.end(), e.bytes.begin(), e.bytes.end());
  }
  image.resize(firstData + kEntries, 0xEA);
  const TempFile file("list.t64", image);
  std::string keys;
  for (int i = 0; i < 25; ++i) keys += "\x1b[B";
  keys += "\x1b";  // Esc leaves the list, and the program
  FakePpdev ppdev;
  TestHost host(ppdev, keys);
  writer::Writer w(host.pc());
  EXPECT_EQ(host.Run([&] {
    writer::RunWriter(w, {file.path(), "-ot", file.path() + ".tap"});
  }),
            kExitOk);
  const std::string out = host.Output();
  EXPECT_LE(Count(out, "ENTRY 10 "), 2u) << out;  // not once per arrow
  EXPECT_EQ(Count(out, "-> 26 "), 1u) << out;     // where it was left
  EXPECT_LT(Count(out, "\n"), 100u) << out;
}

}  // namespace
}  // namespace pc::host::testing
