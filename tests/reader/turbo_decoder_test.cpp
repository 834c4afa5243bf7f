// The turbo block read from TAP files built from the format's rules: threshold, sync, addresses,
// data and the checksum, and what the read does when the block is damaged, cut or missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "reader_fixture.h"
#include "writer/tape_expectation.h"

namespace {

using tape_expectation::Tape;

std::vector<std::uint8_t> Program(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t seed = 99;
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// What comes before a turbo block on tapeout's tapes: the stub pair's trailer and a pause.
Tape BeforeTurboBlock(bool vic20) {
  Tape t(vic20 ? tape_expectation::kVic20Codes : tape_expectation::kC64Codes, false);
  t.Leader(80);
  t.Pause();
  return t;
}

std::vector<std::uint8_t> TapOf(const Tape& t) {
  std::vector<std::uint8_t> pulses;
  for (auto code : t.Codes()) pulses.push_back(static_cast<std::uint8_t>(code));
  pulses.insert(pulses.end(), 20, 0);  // the file's trailer
  return reader_test::TapFile(pulses);
}

struct TurboRun : reader_test::ReaderRun {
  explicit TurboRun(const Tape& t) {
    EXPECT_EQ(UseTap("t.tap", TapOf(t)), 0);
    Do([&] { common::SetTextMode(r.console, 3); });
    r.decoder.ErrorRow = 3;
    r.console.StatusRow = 6;
  }
  // ReadTurboBlock's result; false too when the end of the file ended the run first.
  bool Read(bool keepAddresses = false) {
    bool found = false;
    completed = false;
    Do([&] {
      found = reader::ReadTurboBlock(r, keepAddresses);
      completed = true;
    });
    return found && completed;
  }
  std::vector<std::uint8_t> Stored() const {
    const auto& d = r.decoder;
    return {d.DataBuffer.begin(), d.DataBuffer.begin() + d.ReadIndex};
  }
  bool completed = false;
};

TEST(TurboBlock, ReadsAddressesDataAndChecksumOfBothMachines) {
  struct Case {
    const char* label;
    bool vic20;
    std::uint16_t start;
    std::size_t size;
  } cases[] = {
      {"C64", false, 0x0801, 300},
      {"VIC20", true, 0x1001, 300},
      {"no data bytes: checksum 0", false, 0xC000, 0},
      {"every byte value", false, 0x2000, 256},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data = Program(c.size);
    if (c.size == 256) {
      for (std::size_t i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
    }
    const auto end = static_cast<std::uint16_t>(c.start + data.size());
    Tape t = BeforeTurboBlock(c.vic20);
    t.TurboBlock(c.start, end, data, c.vic20);
    TurboRun run(t);
    ASSERT_TRUE(run.Read()) << c.label;
    const auto& d = run.r.decoder;
    EXPECT_EQ(d.LoadStatus, reader::kStatusNoErrors) << c.label;
    std::uint8_t sum = 0;
    for (auto b : data) sum = static_cast<std::uint8_t>(sum + b);
    std::vector<std::uint8_t> expected = data;
    expected.push_back(sum);  // stored last, as a standard block's checksum is
    EXPECT_EQ(run.Stored(), expected) << c.label;
    EXPECT_EQ(run.r.FoundHeader.start, c.start) << c.label;
    EXPECT_EQ(run.r.FoundHeader.end, end) << c.label;
    EXPECT_EQ(common::ReadWord(d.HeaderBuffer, 10), c.start) << c.label;
    // Between the two lengths of the machine (C64 35 and 76, VIC20 27 and 65 units).
    const reader::PulseUnits threshold = run.r.formats.turbo.threshold;
    EXPECT_GT(threshold, c.vic20 ? 27 : 35) << c.label;
    EXPECT_LT(threshold, c.vic20 ? 65 : 76) << c.label;
  }
}

TEST(TurboBlock, TheEntryShowsTheProgramsAddressesAndTheByteCount) {
  Tape t = BeforeTurboBlock(false);
  t.TurboBlock(0x0801, 0x0801 + 20, Program(20), false);
  TurboRun run(t);
  run.Do([&] {
    common::WriteAt(run.r.console, "812", 12, 4);  // the stub's addresses as the header showed
    common::WriteAt(run.r.console, "READING\xFA\xFA\xFA 16", 1, 7);
    common::WriteAt(run.r.console, "CHECKING\xFA\xFA 16", 1, 8);
  });
  ASSERT_TRUE(run.Read());
  EXPECT_EQ(run.sim.Row(4).substr(11, 5), "2049 ");
  EXPECT_EQ(run.sim.Row(5).substr(11, 5), "2069 ");
  EXPECT_EQ(run.sim.Row(6).substr(11, 5), "20   ");
  EXPECT_EQ(run.sim.Row(7).substr(0, 14), "READING\xFA\xFA\xFA 20 ");
  EXPECT_EQ(run.sim.Row(8).substr(0, 14), std::string(14, ' '));  // no second copy
  EXPECT_EQ(run.r.console.StatusRow, 9);                          // the STATUS row
}

TEST(TurboBlock, AFlippedBitIsCaughtByTheChecksum) {
  const std::vector<std::uint8_t> data = Program(100);
  Tape t = BeforeTurboBlock(false);
  t.TurboBlock(0x0801, 0x0801 + 100, data, false);
  std::vector<std::uint16_t> codes = t.Codes();
  // Bit 3 of data byte 40: short and long swapped.
  const std::size_t at = t.Mark("turbo addresses") + 8 * (4 + 40) + 3;
  Tape damaged(tape_expectation::kC64Codes, false);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    damaged.Pulse(i == at ? static_cast<std::uint16_t>(codes[i] == 25 ? 40 : 25) : codes[i]);
  }
  TurboRun run(damaged);
  ASSERT_TRUE(run.Read());
  EXPECT_EQ(run.r.decoder.LoadStatus, reader::kStatusSomeErrors);
  EXPECT_EQ(run.r.decoder.ChecksumErrors, 1);
  std::vector<std::uint8_t> stored = run.Stored();
  ASSERT_EQ(stored.size(), data.size() + 1);
  EXPECT_EQ(stored[40], data[40] ^ 0x08);  // saved as read: it may be all there is
  EXPECT_NE(run.sim.Row(3).find("- - - ERRORS - - -"), std::string::npos);
  EXPECT_NE(run.sim.Row(6).find("CHKSUM x 1"), std::string::npos);
}

TEST(TurboBlock, ALostPulseEndsTheBlockNotFinishedWithTheBytesSoFar) {
  const std::vector<std::uint8_t> data = Program(50);
  Tape t = BeforeTurboBlock(false);
  t.TurboBlock(0x0801, 0x0801 + 50, data, false);
  Tape cut(tape_expectation::kC64Codes, false);
  const std::size_t at = t.Mark("turbo addresses") + 8 * (4 + 10) + 5;  // inside data byte 10
  for (std::size_t i = 0; i < t.Size(); ++i) cut.Pulse(i == at ? 0 : t.Codes()[i]);
  TurboRun run(cut);
  ASSERT_TRUE(run.Read());
  EXPECT_EQ(run.r.decoder.LoadStatus, reader::kStatusNotFinished);
  EXPECT_EQ(run.Stored(), std::vector<std::uint8_t>(data.begin(), data.begin() + 10));
}

TEST(TurboBlock, APilotThatBreaksOffIsSearchedAgain) {
  const std::vector<std::uint8_t> data = Program(30);
  Tape t = BeforeTurboBlock(false);
  // A pilot that is cut short by a standard stretch, then the whole block.
  for (int i = 0; i < 40; ++i) t.TurboByte(0x02);
  t.Leader(200);
  t.TurboBlock(0x0801, 0x0801 + 30, data, false);
  TurboRun run(t);
  ASSERT_TRUE(run.Read());
  EXPECT_EQ(run.r.decoder.LoadStatus, reader::kStatusNoErrors);
  EXPECT_EQ(run.Stored().size(), data.size() + 1);
}

TEST(TurboBlock, NoTurboBlockWithinReachLeavesTheNextLeaderToTheSearch) {
  // A standard block pair follows instead: the search gives up inside its 5376-pulse leader.
  Tape t = BeforeTurboBlock(false);
  t.Pair(Program(10), 5376, "next");
  TurboRun run(t);
  bool found = true;
  std::size_t shortsLeft = 0;
  run.Do([&] {
    found = reader::ReadTurboBlock(run.r, false);
    while (reader::NextPulse(run.r) == 94) ++shortsLeft;
  });
  EXPECT_FALSE(found);
  EXPECT_EQ(run.r.decoder.ReadIndex, 0);
  EXPECT_GT(shortsLeft, 129u);  // still a leader for FindBlock
}

TEST(TurboBlock, KeepingTheAddressesPutsThemInFrontOfTheData) {
  const std::vector<std::uint8_t> data = Program(8);
  Tape t = BeforeTurboBlock(true);
  t.TurboBlock(0x1201, 0x1209, data, true);
  TurboRun run(t);
  ASSERT_TRUE(run.Read(true));
  // Held beside the data, not in the buffer, so the largest program still fits there whole.
  EXPECT_TRUE(run.r.decoder.turboAddresses ==
              (std::array<std::uint8_t, 4>{0x01, 0x12, 0x09, 0x12}));
  EXPECT_TRUE(run.r.decoder.turboAddressesHeld);
  std::vector<std::uint8_t> expected = data;
  std::uint8_t sum = 0;
  for (auto b : data) sum = static_cast<std::uint8_t>(sum + b);
  expected.push_back(sum);
  EXPECT_EQ(run.Stored(), expected);
}

}  // namespace
