// C16/+4 tapes read by the decoder's search and passes: TAP files built from the format's rules,
// with and without the machine named in the header, at a given speed and calibrated, whole and
// with one bad pulse; and a standard tape after a C16/+4 one on the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "reader_fixture.h"
#include "writer/tape_expectation.h"

namespace {

using tape_expectation::ProgramFixture;
using tape_expectation::Tape;

ProgramFixture Program(std::size_t size, std::uint16_t start = 0x1001) {
  ProgramFixture p;
  p.start = start;
  p.name = "PLUS4";
  p.bytes.resize(size);
  std::uint32_t seed = 5;
  for (auto& b : p.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return p;
}

Tape C16Transfer(const ProgramFixture& p) {
  return tape_expectation::StandardTransfer(tape_expectation::kC16Codes, true, 1, p);
}

// A version 0 file as tapeout writes it today: C64 units, no machine named.
std::vector<std::uint8_t> TapV0(const std::vector<std::uint16_t>& codes) {
  std::vector<std::uint8_t> pulses(codes.begin(), codes.end());
  pulses.insert(pulses.end(), 20, 0);
  return reader_test::TapFile(pulses);
}

// A version 1 file for the C16/+4: its own clock's codes, every pause a 0 and its length in cycles.
std::vector<std::uint8_t> TapV1C16(const std::vector<std::uint16_t>& codes) {
  const std::map<std::uint16_t, std::uint8_t> own = {{58, 52}, {116, 106}, {228, 205}, {92, 83}};
  std::vector<std::uint8_t> pulses;
  for (std::size_t i = 0; i < codes.size();) {
    if (codes[i] != 0) {
      pulses.push_back(own.at(codes[i++]));
      continue;
    }
    std::size_t zeros = 0;
    while (i < codes.size() && codes[i] == 0) ++zeros, ++i;
    const std::uint32_t cycles = static_cast<std::uint32_t>(zeros * 2048);
    pulses.push_back(0);
    for (int b = 0; b < 3; ++b) pulses.push_back(static_cast<std::uint8_t>(cycles >> (8 * b)));
  }
  for (int b = 0; b < 4; ++b) pulses.push_back(0);  // the trailer: one long pause
  auto file = reader_test::TapFile(pulses, 1);
  file[common::kTapPlatformOffset] = common::kTapPlatformC16;
  return file;
}

struct C16Run : reader_test::ReaderRun {
  C16Run(const std::vector<std::uint8_t>& tap, bool calibrate) {
    EXPECT_EQ(UseTap("t.tap", tap), 0);
    r.settings.AutoCalibrate = calibrate;
    r.settings.speed = calibrate ? 0 : 60;
    Do([&] { common::SetTextMode(r.console, 3); });
  }
  // A header, then its program block with both passes: false when the file ended first.
  bool ReadProgram(bool& header) {
    bool done = false;
    Do([&] {
      reader::FindBlock(r);
      header = reader::ReadHeaderBlock(r);
      reader::FindBlock(r);
      reader::ReadPass(r);
      reader::CheckPass(r);
      done = true;
    });
    return done;
  }
  std::vector<std::uint8_t> Stored() const {
    const auto& d = r.decoder;
    return {d.DataBuffer.begin(), d.DataBuffer.begin() + d.ReadIndex};
  }
};

std::vector<std::uint8_t> WithChecksum(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> v = data;
  std::uint8_t x = 0;
  for (auto b : data) x ^= b;
  v.push_back(x);
  return v;
}

TEST(C16Decoder, ReadsHeaderAndBothCopiesOfTheProgram) {
  const ProgramFixture p = Program(400);
  const Tape t = C16Transfer(p);
  struct Case {
    const char* label;
    std::vector<std::uint8_t> tap;
    bool calibrate;
  } cases[] = {
      {"C64 units, no machine named, speed 60", TapV0(t.Codes()), false},
      {"C64 units, no machine named, calibrated", TapV0(t.Codes()), true},
      {"the C16/+4's own clock, named in the header", TapV1C16(t.Codes()), false},
      {"the same, calibrated", TapV1C16(t.Codes()), true},
  };
  for (const Case& c : cases) {
    C16Run run(c.tap, c.calibrate);
    bool header = false;
    ASSERT_TRUE(run.ReadProgram(header)) << c.label;
    EXPECT_TRUE(header) << c.label;
    const auto& h = run.r.decoder.HeaderBuffer;
    EXPECT_EQ(h[9], 1) << c.label;
    EXPECT_EQ(common::ReadWord(h, 10), p.start) << c.label;
    EXPECT_EQ(common::ReadWord(h, 12), p.End()) << c.label;
    EXPECT_EQ(std::string(h.begin() + 14, h.begin() + 19), "PLUS4") << c.label;
    // The gap, separator and all, never passed for a leader: this is the program, not the
    // header's repeat.
    EXPECT_EQ(run.Stored(), WithChecksum(p.bytes)) << c.label;
    EXPECT_EQ(run.r.decoder.LoadStatus, reader::kStatusNoErrors) << c.label;
    EXPECT_EQ(run.r.decoder.ReadErrors, 0) << c.label;
    EXPECT_TRUE(run.r.formats.c16.framing) << c.label;
    EXPECT_EQ(run.r.settings.speed, 60) << c.label;
  }
}

TEST(C16Decoder, OneBadPulseInTheFirstCopyIsRepairedByParity) {
  const ProgramFixture p = Program(64);
  const Tape t = C16Transfer(p);
  std::vector<std::uint16_t> codes = t.Codes();
  // Data byte 20's first 1 bit: its medium pulse comes out short, so the pair reads uncertain.
  const std::size_t byteAt = t.Mark("program") + 20 * 20;
  std::size_t bit = 0;
  while (((p.bytes[20] >> bit) & 1) == 0) ++bit;
  const std::size_t medium = byteAt + 2 + 2 * bit;
  ASSERT_EQ(codes[medium], 116);
  codes[medium] = 58;
  C16Run run(TapV0(codes), false);
  bool header = false;
  ASSERT_TRUE(run.ReadProgram(header));
  EXPECT_EQ(run.Stored(), WithChecksum(p.bytes));
  EXPECT_EQ(run.r.decoder.ReadErrors, 1);
  EXPECT_EQ(run.r.decoder.ChecksumErrors, 1);
  EXPECT_EQ(run.r.decoder.LoadStatus, reader::kStatusNoErrors);
}

TEST(C16Decoder, AStandardTapeAfterAC16OneIsReadInItsOwnClasses) {
  const ProgramFixture plus4 = Program(100);
  const ProgramFixture c64 = Program(120, 0x0801);
  std::vector<std::uint16_t> codes = C16Transfer(plus4).Codes();
  codes.insert(codes.end(), 29, 0);
  const Tape standard =
      tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, c64);
  codes.insert(codes.end(), standard.Codes().begin(), standard.Codes().end());
  for (bool calibrate : {false, true}) {
    C16Run run(TapV0(codes), calibrate);
    bool header = false;
    ASSERT_TRUE(run.ReadProgram(header)) << calibrate;
    ASSERT_EQ(run.Stored(), WithChecksum(plus4.bytes)) << calibrate;
    ASSERT_TRUE(run.ReadProgram(header)) << calibrate;
    EXPECT_TRUE(header) << calibrate;
    EXPECT_EQ(common::ReadWord(run.r.decoder.HeaderBuffer, 10), 0x0801) << calibrate;
    EXPECT_EQ(run.Stored(), WithChecksum(c64.bytes)) << calibrate;
    EXPECT_EQ(run.r.decoder.LoadStatus, reader::kStatusNoErrors) << calibrate;
    EXPECT_FALSE(run.r.formats.c16.framing) << calibrate;
    EXPECT_EQ(run.r.settings.speed, 60) << calibrate;  // given, or as the leader calibrates
  }
}

TEST(C16Decoder, AStrayLongPulseAtAStandardLeadersEndLeavesTheStandardReadingAsItIs) {
  const ProgramFixture p = Program(50, 0x0801);
  const Tape t = tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p);
  std::vector<std::uint16_t> codes = t.Codes();
  // Just before the header's first byte marker: a pulse as long as a C16/+4 long one
  // (160 x 2.7 - 32 = 400 units; 144 in the 8 bits the standard classes see).
  const std::size_t marker = t.Mark("header") - 20 * 9;
  ASSERT_EQ(codes[marker], 87);
  codes.insert(codes.begin() + static_cast<long>(marker), 160);
  C16Run run(TapV0(codes), false);
  bool header = false;
  ASSERT_TRUE(run.ReadProgram(header));
  EXPECT_TRUE(header);
  EXPECT_EQ(common::ReadWord(run.r.decoder.HeaderBuffer, 10), 0x0801);
  EXPECT_EQ(run.Stored(), WithChecksum(p.bytes));
  EXPECT_FALSE(run.r.formats.c16.active);
}

TEST(C16Decoder, ATapNamingAnotherMachineIsNeverReadAsC16) {
  const ProgramFixture p = Program(40);
  auto tap = TapV0(C16Transfer(p).Codes());
  tap[common::kTapPlatformOffset] = common::kTapPlatformPet;
  C16Run run(tap, true);
  bool header = false;
  EXPECT_FALSE(run.ReadProgram(header));  // the file ends with nothing found
  EXPECT_FALSE(run.r.formats.c16.active);
}

}  // namespace

namespace {

// A C16/+4 tape as the machine's own ROM writes it and other tools write it: version 1, the
// machine named, its own clock's codes 56, 112 and 224, a leader followed at once by the first
// byte marker, and each copy ended by a long and a medium pulse and 79 shorts, the repeat
// following straight on.
std::vector<std::uint8_t> RomStyleC16Tap(const ProgramFixture& p) {
  constexpr std::uint8_t kS = 56, kM = 112, kL = 224;
  std::vector<std::uint8_t> pulses;
  const auto byte = [&](std::uint8_t value) {
    pulses.insert(pulses.end(), {kL, kM});
    int ones = 0;
    for (int i = 0; i <= 8; ++i) {
      const bool one = i < 8 ? ((value >> i) & 1) != 0 : ones % 2 == 0;
      ones += one ? 1 : 0;
      if (one) {
        pulses.insert(pulses.end(), {kM, kS});
      } else {
        pulses.insert(pulses.end(), {kS, kM});
      }
    }
  };
  const auto pair = [&](const std::vector<std::uint8_t>& data, int leader) {
    pulses.insert(pulses.end(), static_cast<std::size_t>(leader), kS);
    for (bool repeat : {false, true}) {
      for (int v = 0x89; v >= 0x81; --v) byte(static_cast<std::uint8_t>(repeat ? v - 0x80 : v));
      std::uint8_t x = 0;
      for (std::uint8_t b : data) {
        byte(b);
        x ^= b;
      }
      byte(x);
      pulses.insert(pulses.end(), {kL, kM});
      pulses.insert(pulses.end(), 79, kS);
    }
    for (std::uint8_t b : {0, 0x40, 0x9C, 0x00}) pulses.push_back(b);  // a pause of 40,000 cycles
  };
  pair(tape_expectation::HeaderBlock(1, p.start, p.End(), p.name), 20000);
  pair(p.bytes, 5000);
  auto file = reader_test::TapFile(pulses, 1);
  file[common::kTapPlatformOffset] = common::kTapPlatformC16;
  return file;
}

TEST(C16Decoder, ATapeAsTheRomWritesItIsRead) {
  const ProgramFixture p = Program(300);
  for (int way = 0; way < 4; ++way) {
    const bool calibrate = (way & 1) != 0;
    // Named in the header, or not (its pulses alone tell it).
    const bool named = (way & 2) == 0;
    SCOPED_TRACE(way);
    reader_test::ReaderRun run;
    auto tap = RomStyleC16Tap(p);
    if (!named) tap[common::kTapPlatformOffset] = common::kTapPlatformC64;
    run.dir.Write("rom.tap", tap);
    const int code =
        run.Run({run.dir / "out.prg", calibrate ? "-a" : "60", "-it", run.dir / "rom.tap"});
    EXPECT_EQ(code, 0) << run.Transcript();
    std::vector<std::uint8_t> prg = {static_cast<std::uint8_t>(p.start & 0xFF),
                                     static_cast<std::uint8_t>(p.start >> 8)};
    prg.insert(prg.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(run.dir.Read("out.prg"), prg) << run.Transcript();
  }
}

}  // namespace
