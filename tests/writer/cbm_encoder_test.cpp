#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encoder_run.h"
#include "tape_expectation.h"
#include "writer/loader_code.h"
#include "writer/writer.h"

namespace {

using encoder_test::EncoderRun;
using encoder_test::Encoding;
using encoder_test::ExpectSameBytes;
using tape_expectation::ProgramFixture;

const ProgramFixture kSmallProgram{0x0801, {0x00, 0x03, 0x01, 0x80, 0xFF, 0x60}, "HELLO"};

struct StandardCase {
  const char* label;
  Encoding encoding;
  tape_expectation::PulseCodes codes;
  bool c16;
  std::uint8_t headerType;
  ProgramFixture program;
  tape_expectation::TapContainer container = {};
};

void PrintTo(const StandardCase& c, std::ostream* os) {
  *os << c.label;
}

class StandardGolden : public ::testing::TestWithParam<StandardCase> {};

TEST_P(StandardGolden, TapFileMatchesTheFormatRules) {
  const StandardCase& c = GetParam();
  EncoderRun run;
  run.Configure(c.encoding);
  run.Load(c.program);
  EXPECT_EQ(run.Run(), pc::kExitOk);
  const auto expected = tape_expectation::StandardTransfer(c.codes, c.c16, c.headerType, c.program)
                            .TapFile(c.container);
  ExpectSameBytes(run.File(), expected);
}

const ProgramFixture kEmptyProgram{0xC000, {}, "EMPTY"};

INSTANTIATE_TEST_SUITE_P(
    Encodings, StandardGolden,
    ::testing::Values(
        StandardCase{"C64Basic", Encoding::C64Basic, tape_expectation::kC64Codes, false, 1,
                     kSmallProgram},
        StandardCase{"C64Fixed", Encoding::C64Fixed, tape_expectation::kC64Codes, false, 3,
                     kSmallProgram},
        StandardCase{"Vic20Basic", Encoding::Vic20Basic, tape_expectation::kVic20TapCodes, false, 1,
                     kSmallProgram, tape_expectation::kVic20Tap},
        StandardCase{"Vic20Fixed", Encoding::Vic20Fixed, tape_expectation::kVic20TapCodes, false, 3,
                     kSmallProgram, tape_expectation::kVic20Tap},
        StandardCase{"PetBasic", Encoding::PetBasic, tape_expectation::kPetCodes, false, 1,
                     kSmallProgram, tape_expectation::kPetTap},
        StandardCase{"PetFixed", Encoding::PetFixed, tape_expectation::kPetCodes, false, 3,
                     kSmallProgram, tape_expectation::kPetTap},
        StandardCase{"C16Basic", Encoding::C16Basic, tape_expectation::kC16TapCodes, true, 1,
                     kSmallProgram, tape_expectation::kC16Tap},
        StandardCase{"C16Fixed", Encoding::C16Fixed, tape_expectation::kC16TapCodes, true, 3,
                     kSmallProgram, tape_expectation::kC16Tap},
        // Chosen from the hidden menu, it keeps the header type the save type menu never set.
        StandardCase{"FastCbm", Encoding::FastCbm, tape_expectation::kFastCbmCodes, false, 1,
                     kSmallProgram},
        StandardCase{"LoadAddressOnly", Encoding::C64Basic, tape_expectation::kC64Codes, false, 1,
                     kEmptyProgram}),
    [](const auto& info) { return std::string(info.param.label); });

// Literal codes, so that a rule misread the same way by the encoder and the expectation builder
// still shows: marker L M, bits from bit 0 up (0 = S M, 1 = M S), the odd-parity bit.
TEST(StandardFraming, BytesOnTapeInBitOrderWithOddParity) {
  constexpr std::uint8_t S = 47, M = 65, L = 87;
  const std::vector<std::uint8_t> sm = {S, M}, ms = {M, S};
  auto seq = [&](std::initializer_list<std::vector<std::uint8_t>> bits) {
    std::vector<std::uint8_t> out = {L, M};
    for (const auto& b : bits) out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  struct Row {
    std::uint8_t value;
    std::vector<std::uint8_t> codes;
  };
  const std::vector<Row> rows = {
      {0x00, seq({sm, sm, sm, sm, sm, sm, sm, sm, ms})},  // even: parity 1
      {0x03, seq({ms, ms, sm, sm, sm, sm, sm, sm, ms})},  // even: parity 1
      {0x01, seq({ms, sm, sm, sm, sm, sm, sm, sm, sm})},  // odd: parity 0
      {0x80, seq({sm, sm, sm, sm, sm, sm, sm, ms, sm})},  // odd: parity 0
  };
  ProgramFixture p{0x0801, {}, "X"};
  for (const Row& r : rows) p.bytes.push_back(r.value);
  EncoderRun run;
  run.Configure(Encoding::C64Basic);
  run.Load(p);
  ASSERT_EQ(run.Run(), pc::kExitOk);
  const auto codes = run.Codes();
  std::size_t at =
      tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p).Mark("program");
  for (const Row& r : rows) {
    ASSERT_LE(at + 20, codes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(codes.begin() + at, codes.begin() + at + 20), r.codes)
        << "byte " << int(r.value);
    at += 20;
  }
}

// The header as the Commodore reads it back: type, addresses, the name cut to 187 characters and
// padded with spaces, and the XOR checksum.
TEST(HeaderBlock, NameIsCutOrPaddedToTheBlock) {
  struct Row {
    const char* label;
    std::string name;
  };
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += static_cast<char>('A' + i % 26);
  const std::vector<Row> rows = {{"empty", ""},
                                 {"sixteen", "SIXTEEN CHARS..."},
                                 {"fills the block", longName.substr(0, 187)},
                                 {"longer than the block", longName}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const ProgramFixture p{0x1001, {0xAA}, r.name};
    EncoderRun run;
    run.Configure(Encoding::C64Basic);
    run.Load(p);
    ASSERT_EQ(run.Run(), pc::kExitOk);
    const auto tape = tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p);
    const auto codes = run.Codes();
    const auto sent =
        tape_expectation::DecodeBytes(codes, tape.Mark("header"), 193, tape_expectation::kC64Codes);
    ASSERT_TRUE(sent.has_value());
    const std::vector<std::uint8_t> start(sent->begin(), sent->begin() + 5);
    EXPECT_EQ(start, (std::vector<std::uint8_t>{1, 0x01, 0x10, 0x02, 0x10}));
    std::string text(sent->begin() + 5, sent->begin() + 192);
    std::string want = r.name.substr(0, 187);
    want.resize(187, ' ');
    EXPECT_EQ(text, want);
    std::uint8_t x = 0;
    for (int i = 0; i < 192; ++i) x ^= (*sent)[i];
    EXPECT_EQ((*sent)[192], x);
    const auto repeat = tape_expectation::DecodeBytes(codes, tape.Mark("header2"), 193,
                                                      tape_expectation::kC64Codes);
    EXPECT_EQ(repeat, sent);
  }
  // 187 spaces XOR to 0x20: the empty name's checksum is the type and addresses with 0x20.
  EncoderRun run;
  run.Configure(Encoding::C64Basic);
  run.Load({0x0801, {}, ""});
  ASSERT_EQ(run.Run(), pc::kExitOk);
  const auto tape =
      tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, {0x0801, {}, ""});
  const auto sent = tape_expectation::DecodeBytes(run.Codes(), tape.Mark("header") + 192 * 20, 1,
                                                  tape_expectation::kC64Codes);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ((*sent)[0], 0x01 ^ 0x01 ^ 0x08 ^ 0x01 ^ 0x08 ^ 0x20);
}

// C16/+4 framing told in the bytes of its TAP file (version 1, platform 2, the C16/+4's own
// cycles): every leader 16386 short pulses, a separator in each gap, the end marker medium-short,
// and each stretch without pulses one 0 and its length in cycles.
TEST(C16Framing, LeadersSeparatorsEndMarkersAndPauses) {
  EncoderRun run;
  run.Configure(Encoding::C16Basic);
  run.Load(kSmallProgram);
  ASSERT_EQ(run.Run(), pc::kExitOk);
  const auto file = run.File();
  ASSERT_GT(file.size(), 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 12, file.begin() + 16),
            (std::vector<std::uint8_t>{1, 2, 0, 0}));
  const std::vector<std::uint8_t> codes(file.begin() + 20, file.end());
  const auto tape =
      tape_expectation::StandardTransfer(tape_expectation::kC16TapCodes, true, 1, kSmallProgram);
  auto runOf = [&](std::size_t at, std::uint8_t code) {
    std::size_t n = 0;
    while (at + n < codes.size() && codes[at + n] == code) ++n;
    return n;
  };
  EXPECT_EQ(runOf(0, 52), 16386u);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 83), 2);
  const std::size_t headerEnd = tape.Mark("header") + 193 * 20;
  EXPECT_EQ(codes[headerEnd], 106);
  EXPECT_EQ(codes[headerEnd + 1], 52);
  EXPECT_EQ(runOf(headerEnd + 2, 52), 192u);
  EXPECT_EQ(codes[headerEnd + 2 + 192], 83);
  // 29 zero codes, 0.55 s: 487,742 = 0x07713E cycles.
  const std::size_t pause = tape.Mark("header2") + 193 * 20 + 2 + 193;
  EXPECT_EQ(std::vector<std::uint8_t>(codes.begin() + pause, codes.begin() + pause + 4),
            (std::vector<std::uint8_t>{0, 0x3E, 0x71, 0x07}));
  EXPECT_EQ(runOf(pause + 4, 52), 16386u);
  // The trailer's 20 zero codes: 336,374 = 0x0521F6 cycles.
  EXPECT_EQ(std::vector<std::uint8_t>(codes.end() - 4, codes.end()),
            (std::vector<std::uint8_t>{0, 0xF6, 0x21, 0x05}));
}

// The VIC20 tapes in the VIC20's cycles, standard and TURBO TAPE VIC: platform 1, version 0, and
// only these codes besides the zero bytes of their pauses (17 each) and the trailer (20).
TEST(Vic20Tap, HeaderCodesAndPauses) {
  struct Row {
    const char* label;
    Encoding encoding;
    std::set<std::uint8_t> codes;
    std::vector<std::size_t> zeroRuns;
  };
  const Row rows[] = {
      {"standard", Encoding::Vic20Basic, {43, 62, 82}, {17, 20}},
      {"TURBO TAPE VIC", Encoding::TurboTapeVic, {43, 62, 82, 26, 42}, {17, 17, 20}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EncoderRun run;
    run.Configure(r.encoding);
    run.Load(kSmallProgram);
    ASSERT_EQ(run.Run(), pc::kExitOk);
    const auto file = run.File();
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 12, file.begin() + 16),
              (std::vector<std::uint8_t>{0, 1, 0, 0}));
    std::set<std::uint8_t> seen;
    std::vector<std::size_t> zeroRuns;
    for (std::size_t at = 20; at < file.size(); ++at) {
      if (file[at] != 0) {
        seen.insert(file[at]);
        continue;
      }
      if (file[at - 1] != 0) zeroRuns.push_back(0);
      ++zeroRuns.back();
    }
    EXPECT_EQ(seen, r.codes);
    EXPECT_EQ(zeroRuns, r.zeroRuns);
  }
}

struct PortCase {
  const char* label;
  Encoding encoding;
  tape_expectation::PulseCodes codes;
  // Pulse code to its two half-periods in timer clocks, as the timing tables give them.
  std::map<std::uint16_t, std::pair<pc::TimerClocks, pc::TimerClocks>> halves;
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.label;
}

tape_expectation::Tape ExpectedTape(const PortCase& c, const ProgramFixture& p) {
  switch (c.encoding) {
    case Encoding::TurboTape64:
      return tape_expectation::TurboTransfer(false, p, writer::kTurboLoaderC64,
                                             writer::kTurboStubC64);
    case Encoding::TurboTapeVic:
      return tape_expectation::TurboTransfer(true, p, writer::kTurboLoaderVic20,
                                             writer::kTurboStubVic20);
    default:
      return tape_expectation::StandardTransfer(c.codes, c.encoding == Encoding::C16Basic, 1, p);
  }
}

class PortHalfPeriods : public ::testing::TestWithParam<PortCase> {};

// On the printer port every pulse is two hand-overs, its first half then its second; the line
// shows them edge after edge. Each section between two pauses is compared with the file golden's
// codes turned into half-periods (all but the last pulse, which the drain lets out around the
// pause).
TEST_P(PortHalfPeriods, EverySectionPlaysTheTimingTablesCounts) {
  const PortCase& c = GetParam();
  EncoderRun run;
  run.Configure(c.encoding);
  run.Load(kSmallProgram);
  ASSERT_EQ(run.RunToPort(), pc::kExitOk);
  const auto& edges = run.sim.Recorder(0).edges;
  std::vector<pc::TimerClocks> intervals;
  std::vector<std::size_t> sectionStarts;  // the first interval after each wait
  for (std::size_t i = 1; i < edges.size(); ++i) {
    intervals.push_back(edges[i].time - edges[i - 1].time);
    if (intervals.back() > 100000) sectionStarts.push_back(intervals.size());
  }
  std::vector<std::vector<pc::TimerClocks>> sections(1);
  const tape_expectation::Tape tape = ExpectedTape(c, kSmallProgram);
  for (std::uint16_t code : tape.Codes()) {
    if (code == 0) {
      if (!sections.back().empty()) sections.emplace_back();
      continue;
    }
    ASSERT_TRUE(c.halves.count(code)) << "code " << code;
    sections.back().push_back(c.halves.at(code).first);
    sections.back().push_back(c.halves.at(code).second);
  }
  ASSERT_EQ(sectionStarts.size(), sections.size());
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const std::vector<pc::TimerClocks> want(sections[s].begin(), sections[s].end() - 2);
    bool found = false;
    for (std::size_t skip = 0; skip < 4 && !found; ++skip) {
      const std::size_t at = sectionStarts[s] + skip;
      found = at + want.size() <= intervals.size() &&
              std::equal(want.begin(), want.end(), intervals.begin() + at);
    }
    EXPECT_TRUE(found) << "section " << s << " of " << sections.size();
  }
  // The pauses between sections, in BIOS waits of 65,536 us: longer after a C16/+4 header.
  constexpr double kClocksPerWait = 65536 * 1.193182;
  for (std::size_t s = 1; s < sectionStarts.size(); ++s) {
    const int expected = s == 1 && c.encoding == Encoding::C16Basic ? 8 : 5;
    EXPECT_EQ(static_cast<int>(intervals[sectionStarts[s] - 1] / kClocksPerWait), expected)
        << "pause before section " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PortHalfPeriods,
    ::testing::Values(
        PortCase{"C64",
                 Encoding::C64Basic,
                 tape_expectation::kC64Codes,
                 {{47, {230, 231}}, {65, {320, 320}}, {87, {422, 422}}}},
        PortCase{"Vic20",
                 Encoding::Vic20Basic,
                 tape_expectation::kVic20Codes,
                 {{39, {187, 186}}, {55, {268, 268}}, {72, {354, 354}}}},
        PortCase{"Pet",
                 Encoding::PetBasic,
                 tape_expectation::kPetCodes,
                 {{44, {214, 214}}, {62, {304, 304}}, {83, {404, 404}}}},
        PortCase{"C16",
                 Encoding::C16Basic,
                 tape_expectation::kC16Codes,
                 {{58, {282, 282}}, {116, {570, 570}}, {228, {1105, 1105}}, {92, {448, 448}}}},
        PortCase{"FastCbm",
                 Encoding::FastCbm,
                 tape_expectation::kFastCbmCodes,
                 {{27, {132, 132}}, {36, {180, 180}}, {46, {230, 230}}}},
        PortCase{"TurboTape64",
                 Encoding::TurboTape64,
                 tape_expectation::kC64Codes,
                 {{47, {230, 231}},
                  {65, {320, 320}},
                  {87, {422, 422}},
                  {25, {124, 124}},
                  {40, {202, 202}}}},
        PortCase{"TurboTapeVic",
                 Encoding::TurboTapeVic,
                 tape_expectation::kVic20Codes,
                 {{39, {187, 186}},
                  {55, {268, 268}},
                  {72, {354, 354}},
                  {22, {112, 112}},
                  {36, {180, 180}}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AdjustPulseCode, ShortensOrLengthensByEighthsTruncatingTowardZero) {
  struct Row {
    std::uint16_t code;
    std::int16_t adjust;
    std::uint16_t result;
  };
  const Row rows[] = {
      {47, 10, 42},  {65, 10, 57}, {87, 10, 77},   {228, -10, 256},  // 256 is not wrapped to 0
      {47, -10, 52},  // -5.875 truncates to -5, not -6
      {47, 0, 47},   {1, 10, 1},   {255, 10, 224},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(writer::AdjustPulseCode(r.code, r.adjust), r.result) << r.code << " at " << r.adjust;
  }
}

TEST(Progress, RowsAfterAStandardTransfer) {
  // Twelve bytes: the count passes from two digits to one, which the blanks must wipe.
  ProgramFixture p{0x0801, std::vector<std::uint8_t>(12, 0xEA), "TWELVE"};
  EncoderRun run;
  run.Configure(Encoding::C64Basic);
  run.Load(p);
  ASSERT_EQ(run.Run(), pc::kExitOk);
  EXPECT_EQ(run.sim.Row(5).substr(0, 12), "HEADER 2/2  ");
  EXPECT_EQ(run.sim.Row(6).substr(0, 20), "PROGRAM 2/2: 0      ");
}

// Esc is looked for after every leader pulse and before every byte's data bits; once seen,
// nothing more of the tape is written, and the file still ends as a complete TAP file.
TEST(Escape, StopsTheTapeAtOnceAndInTheMiddleOfABlock) {
  {
    SCOPED_TRACE("pressed before the transfer");
    EncoderRun run;
    run.Configure(Encoding::C64Basic);
    run.Load(kSmallProgram);
    run.sim.pc.KeyEvent(pc::kScanEsc, 27, true);
    EXPECT_EQ(run.Run(), pc::kExitOk);
    EXPECT_EQ(run.Codes(), std::vector<std::uint8_t>{47});
    EXPECT_EQ(run.File().size(), 20u + 1 + 20);
  }
  SCOPED_TRACE("pressed during the program block");
  ProgramFixture p{0x0801, std::vector<std::uint8_t>(3000), "LONG"};
  for (std::size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<std::uint8_t>(i * 7);
  pc::TimerClocks whole = 0;
  {
    EncoderRun full;
    full.Configure(Encoding::C64Basic);
    full.Load(p);
    ASSERT_EQ(full.Run(), pc::kExitOk);
    whole = full.sim.now;
  }
  EncoderRun run;
  run.Configure(Encoding::C64Basic);
  run.Load(p);
  run.sim.KeyAt(whole * 9 / 10, {pc::kScanEsc, 27, true});
  EXPECT_EQ(run.Run(), pc::kExitOk);
  const auto tape = tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p);
  const auto codes = run.Codes();
  ASSERT_GT(codes.size(), tape.Mark("program"));
  ASSERT_LT(codes.size(), tape.Size());
  EXPECT_TRUE(std::equal(codes.begin(), codes.end(), tape.Codes().begin()));
  const auto& points = tape.EscPoints();
  EXPECT_TRUE(std::binary_search(points.begin(), points.end(), codes.size()))
      << "stopped after " << codes.size() << " codes, where no Esc test stands";
}

}  // namespace
