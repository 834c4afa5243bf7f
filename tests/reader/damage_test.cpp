// Whole loads of tapes damaged in known ways, built pulse by pulse from the format's rules: for
// each kind of damage, the damage in one copy (the other whole) gives the program back byte for
// byte, and the same damage in both copies is never called a clean load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output_fixture.h"
#include "reader/reader.h"
#include "reader_fixture.h"
#include "writer/tape_expectation.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tape_expectation::Tape;

constexpr std::uint16_t kS = 47, kM = 65;
constexpr std::size_t kByteCodes = 20;

Bytes Program(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t seed = 11;
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

enum class Kind {
  Uncertain,     // a bit pair of two medium pulses: the bit is unsure
  SureWrong,     // two bits of different values swapped: the parity holds, the byte is wrong
  FalseEnd,      // the marker's medium pulse short and the first bit two shorts: an end marker
  LostPulse,     // one pulse of the byte gone
  Dropout,       // `count` pulses from the byte's marker on replaced by a stretch without pulses
  Cut,           // the signal ends at the byte's marker
  LeaderMarker,  // `count` pulses before the copy's countdown: a byte marker and a bit 1
};

struct Damage {
  const char* mark;  // "header", "header2", "program", "program2": the copy's first data byte
  std::size_t byte;
  Kind kind;
  std::size_t count = 0;
};

struct Row {
  const char* label;
  std::vector<Damage> damages;
  std::string status;  // what the STATUS line shows; empty: no program was saved
  int exitCode;
  bool programBack;  // the PRG holds the program byte for byte
};

// The bytes of a copy from `mark`, as sent: the header block or the program.
std::uint8_t SentByte(const Damage& d, const Bytes& header, const Bytes& program) {
  const bool isHeader = std::string(d.mark).starts_with("header");
  return isHeader ? header[d.byte] : program[d.byte];
}

std::vector<std::uint16_t> Damaged(const Tape& t, const std::vector<Damage>& damages,
                                   const Bytes& header, const Bytes& program) {
  std::vector<std::uint16_t> codes = t.Codes();
  std::vector<std::pair<std::size_t, Damage>> at;
  for (const Damage& d : damages) at.emplace_back(t.Mark(d.mark) + kByteCodes * d.byte, d);
  // From the end back, so that a damage that changes the number of pulses moves no other.
  std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [i, d] : at) {
    const std::size_t bits = i + 2;
    const std::uint8_t value = SentByte(d, header, program);
    switch (d.kind) {
      case Kind::Uncertain:
        codes[bits + 2 * 3] = codes[bits + 2 * 3 + 1] = kM;
        break;
      case Kind::SureWrong: {
        int one = -1, zero = -1;
        for (int b = 0; b < 8; ++b) ((value >> b) & 1 ? one : zero) = b;
        EXPECT_TRUE(one >= 0 && zero >= 0) << "a byte of all ones or all zeros";
        if (one < 0 || zero < 0) break;
        for (int k = 0; k < 2; ++k) {
          std::swap(codes[bits + 2 * static_cast<std::size_t>(one) + static_cast<std::size_t>(k)],
                    codes[bits + 2 * static_cast<std::size_t>(zero) + static_cast<std::size_t>(k)]);
        }
        break;
      }
      case Kind::FalseEnd:
        codes[i + 1] = kS;
        codes[bits] = codes[bits + 1] = kS;
        break;
      case Kind::LostPulse:
        codes.erase(codes.begin() + static_cast<std::ptrdiff_t>(bits + 7));
        break;
      case Kind::Dropout:
        codes.erase(codes.begin() + static_cast<std::ptrdiff_t>(i),
                    codes.begin() + static_cast<std::ptrdiff_t>(i + d.count));
        codes.insert(codes.begin() + static_cast<std::ptrdiff_t>(i), 0);
        break;
      case Kind::Cut:
        codes.resize(i);
        break;
      case Kind::LeaderMarker: {
        const std::size_t at = i - common::kCountdownLength * kByteCodes - d.count;
        codes.insert(codes.begin() + static_cast<std::ptrdiff_t>(at), {87, kM, kM, kS});
        break;
      }
    }
  }
  return codes;
}

TEST(DamagedTapes, OneCopyRepairsTheOtherAndNothingUnrepairedIsCalledClean) {
  const Bytes program = Program(300);
  tape_expectation::ProgramFixture p;
  p.bytes = program;
  p.name = "DAMAGED";
  const Bytes header = tape_expectation::HeaderBlock(1, p.start, p.End(), p.name);
  const Tape t = tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p);
  const std::string clean = "NO ERRORS FOUND  CHECKSUM OK";
  const std::string some = "SOME ERRORS FOUND";
  const std::vector<Row> rows = {
      {"a byte unsure in the first copy", {{"program", 7, Kind::Uncertain}}, clean, 0, true},
      {"a byte damaged alike in both copies",
       {{"program", 7, Kind::Uncertain}, {"program2", 7, Kind::Uncertain}},
       some,
       1,
       true},  // worked out from the checksum, but not called clean
      {"a byte sure but wrong in the first copy: the checksum chooses the repeat's",
       {{"program", 9, Kind::SureWrong}},
       some,
       1,
       true},
      {"a byte wrong in the first copy and unsure in the repeat",
       {{"program", 9, Kind::SureWrong}, {"program2", 9, Kind::Uncertain}},
       some,
       1,
       false},
      {"a byte sure but wrong in both copies",
       {{"program", 9, Kind::SureWrong}, {"program2", 9, Kind::SureWrong}},
       some + "  CHECKSUM WRONG",
       1,
       false},
      {"the start address failing parity in the first header copy",
       {{"header", 1, Kind::Uncertain}},
       clean,
       0,
       true},
      {"the start address failing parity in both header copies",
       {{"header", 1, Kind::Uncertain}, {"header2", 1, Kind::Uncertain}},
       some,
       1,
       true},
      {"a false end marker in the first copy", {{"program", 2, Kind::FalseEnd}}, clean, 0, true},
      {"a false end marker in both copies",
       {{"program", 2, Kind::FalseEnd}, {"program2", 2, Kind::FalseEnd}},
       some,
       1,
       true},
      {"a lost pulse in the first copy", {{"program", 5, Kind::LostPulse}}, clean, 0, true},
      {"a lost pulse in the same byte of both copies",
       {{"program", 5, Kind::LostPulse}, {"program2", 5, Kind::LostPulse}},
       some,
       1,
       true},
      {"the repeat cut off", {{"program2", 40, Kind::Cut}}, "SO FAR NO ERRORS FOUND", 0, true},
      {"three sure differences in the repeat, then the end of the signal",
       {{"program2", 0, Kind::SureWrong},
        {"program2", 1, Kind::SureWrong},
        {"program2", 2, Kind::SureWrong},
        {"program2", 4, Kind::Cut}},
       some,
       1,
       true},
      {"a dropout in the first header copy", {{"header", 0, Kind::Dropout, 60}}, clean, 0, true},
      {"the same filler bytes of the header lost in both copies: they tell nothing of the program",
       {{"header", 60, Kind::Dropout, 60}, {"header2", 61, Kind::Dropout, 60}},
       clean,
       0,
       true},
      {"a dropout in both header copies",
       {{"header", 0, Kind::Dropout, 60}, {"header2", 0, Kind::Dropout, 60}},
       "",
       1,
       false},
      {"a dropout in the first data copy", {{"program", 50, Kind::Dropout, 100}}, clean, 0, true},
      {"a byte marker and a bit in the program's leader, no block after them",
       {{"program", 0, Kind::LeaderMarker, 1000}},
       clean,
       0,
       true},
      {"a dropout in both data copies",
       {{"program", 50, Kind::Dropout, 100}, {"program2", 50, Kind::Dropout, 100}},
       some,
       1,
       false},
      // A version 0 file's stretch does not say how long it was: the bytes between two of them in
      // one copy have no known place, and must not fill the places the other copy lost.
      {"untimed dropouts close together in both copies",
       {{"program", 62, Kind::Dropout, 49},
        {"program2", 58, Kind::Dropout, 49},
        {"program2", 65, Kind::Dropout, 49}},
       some,
       1,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::vector<std::uint16_t> codes = Damaged(t, row.damages, header, program);
    Bytes pulses(codes.begin(), codes.end());
    pulses.insert(pulses.end(), tape_expectation::kTrailerZeros, 0);
    reader_test::ReaderRun run;
    run.dir.Write("t.tap", reader_test::TapFile(pulses));
    const int exitCode = run.Run({run.dir / "out.prg", "60", "-it", run.dir / "t.tap"});
    const std::string screen = reader_test::ScreenText(run);
    EXPECT_EQ(exitCode, row.exitCode) << screen;
    if (row.status.empty()) {
      EXPECT_FALSE(run.dir.Exists("out.prg")) << screen;
      EXPECT_NE(run.Transcript().find("The signal ended before a program was read."),
                std::string::npos)
          << run.Transcript();
      continue;
    }
    EXPECT_NE(screen.find("STATUS" + reader_test::Fill(4) + " " + row.status), std::string::npos)
        << screen;
    // Never clean where the damage could not be repaired.
    if (row.exitCode != 0) {
      EXPECT_EQ(screen.find("NO ERRORS FOUND"), std::string::npos) << screen;
    }
    Bytes prg = {static_cast<std::uint8_t>(p.start & 0xFF),
                 static_cast<std::uint8_t>(p.start >> 8)};
    prg.insert(prg.end(), program.begin(), program.end());
    EXPECT_EQ(run.dir.Read("out.prg") == prg, row.programBack) << screen;
  }
}

}  // namespace
