// Whole loads of tapes built from the format rules in the fast formats and the C16/+4's: what the
// catalogue says of each header, which blocks are saved, which are listed, and what a RAW load
// makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/loader_code.h"
#include "common/program_files.h"
#include "output_fixture.h"
#include "reader/reader.h"
#include "writer/tape_expectation.h"

namespace {

using reader_test::Fill;
using reader_test::ReaderRun;
using reader_test::ScreenText;
using reader_test::Trimmed;
using tape_expectation::HeaderBlock;
using tape_expectation::ProgramFixture;
using tape_expectation::Tape;
using Bytes = std::vector<std::uint8_t>;

// The bytes follow i * 37 + 11 modulo 256, so they begin 11, 48, 85. As 37 is odd, 256 bytes in a
// row are all different, and a byte dropped or moved during a load shows up when the files are
// compared.
ProgramFixture Program(std::size_t n, std::uint16_t start, const std::string& name) {
  ProgramFixture p;
  p.start = start;
  p.name = name;
  for (std::size_t i = 0; i < n; ++i) p.bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  return p;
}

// The PRG file a load has to produce: the start address, low byte first, then the data. For 0x0801
// the file begins 01 08.
Bytes Prg(const ProgramFixture& p) {
  Bytes b = {static_cast<std::uint8_t>(p.start & 0xFF), static_cast<std::uint8_t>(p.start >> 8)};
  b.insert(b.end(), p.bytes.begin(), p.bytes.end());
  return b;
}

// The flag, the loader and the stub have to belong to the same machine, so they are chosen
// together here. A VIC20 tape also needs its own speed when it is loaded: 48 in the case table
// below instead of the default 60.
Tape Turbo(const ProgramFixture& p, bool vic20 = false) {
  return vic20 ? tape_expectation::TurboTransfer(true, p, common::kTurboLoaderVic20,
                                                 common::kTurboStubVic20)
               : tape_expectation::TurboTransfer(false, p, common::kTurboLoaderC64,
                                                 common::kTurboStubC64);
}

Tape FastSave(const ProgramFixture& p) {
  return tape_expectation::FastSave64Transfer(p, common::kFastSaveLoader);
}

// The 1 is the header type; the RAW test expects to find it again in the header block of such a
// tape.
Tape Standard(const ProgramFixture& p) {
  return tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p);
}

// One tape of several transfers, each followed by a pause.
Tape Joined(std::initializer_list<Tape> parts) {
  // Only the pulse codes of the parts are taken over, not their marks. The last part gets its
  // pause too.
  Tape t(tape_expectation::kC64Codes, false);
  for (const Tape& part : parts) {
    for (auto code : part.Codes()) t.Pulse(code);
    t.Pause();
  }
  return t;
}

// Goes through the 25 screen rows from the top and returns the first that begins with FOUND, the
// filler, a space and the name. The name is matched as a prefix, so names on one tape must not
// begin alike. Without such a row the result is empty, which fails the comparison with an expected
// row.
std::string FoundRow(const ReaderRun& run, const std::string& name) {
  for (int row = 1; row <= 25; ++row) {
    const std::string text = run.sim.Row(row);
    if (text.rfind("FOUND" + Fill(5) + " " + name, 0) == 0) return Trimmed(text);
  }
  return "";
}

// Puts the tape into the run's own folder as t.tap, loads it from there and returns the exit code.
// The extension of the output name picks the kind of file written, here prg, p00 or raw.
int Load(ReaderRun& run, const Tape& tape, const std::string& output,
         const std::string& speed = "60") {
  run.dir.Write("t.tap", tape.TapFile());
  return run.Run({run.dir / output, speed, "-it", run.dir / "t.tap"});
}

TEST(TapeFormats, TheFoundRowSaysTheFormatAndOnlyTheStandardOneSaysNothing) {
  const ProgramFixture p = Program(90, 0x0801, "GAME");
  // A format text stands behind the name field of 16 characters, so the 4 letters of GAME need 12
  // blanks. The standard row has nothing behind the name and is compared without them.
  const std::string padded = "GAME" + std::string(12, ' ');
  struct Case {
    const char* label;
    Tape tape;
    const char* speed;
    std::string found;  // the FOUND row of the program's header
  } cases[] = {
      {"standard", Standard(p), "60", "FOUND" + Fill(5) + " GAME"},
      {"TURBO TAPE 64", Turbo(p), "60", "FOUND" + Fill(5) + " " + padded + " TURBO TAPE 64"},
      {"TURBO TAPE VIC", Turbo(p, true), "48",
       "FOUND" + Fill(5) + " " + padded + " TURBO TAPE VIC"},
  };
  // Each case has its own run, so neither a FOUND row nor a game.prg of the case before can
  // satisfy it.
  for (const Case& c : cases) {
    ReaderRun run;
    EXPECT_EQ(Load(run, c.tape, "game.prg", c.speed), 0) << c.label;
    EXPECT_EQ(FoundRow(run, "GAME"), c.found) << c.label << "\n" << ScreenText(run);
    EXPECT_EQ(run.dir.Read("game.prg"), Prg(p)) << c.label;
  }
}

TEST(TapeFormats, FastSaveLoaderIsListedAndTheOneCopyIsSavedWithTheLoadersName) {
  const ProgramFixture p = Program(200, 0x1000, "QUICK");
  ReaderRun run;
  EXPECT_EQ(Load(run, FastSave(p), "quick.p00"), 0);
  const std::string screen = ScreenText(run);
  EXPECT_EQ(FoundRow(run, "QUICK"),
            "FOUND" + Fill(5) + " QUICK" + std::string(12, ' ') + "FAST SAVE 64");
  EXPECT_NE(screen.find("LOADER" + Fill(4) + " NOT SAVED"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("NOT FINISHED"), std::string::npos) << screen;
  const Bytes p00 = run.dir.Read("quick.p00");
  // The size has to be right before going on, since the slice below starts kP00HeaderSize bytes
  // into the file.
  ASSERT_EQ(p00.size(), common::kP00HeaderSize + 2 + p.bytes.size());
  EXPECT_EQ(common::ParseP00Header(p00).Name(), "QUICK");
  EXPECT_EQ(Bytes(p00.begin() + common::kP00HeaderSize, p00.end()), Prg(p));
}

TEST(TapeFormats, TheOneCopyOfAFastSaveProgramIsJudgedByItsChecksum) {
  const ProgramFixture p = Program(120, 0x1000, "QUICK");
  const Tape t = FastSave(p);
  std::vector<std::uint16_t> codes = t.Codes();
  // Byte 30's first bit pair turned round: the parity fails with no uncertain bit to repair.
  const std::size_t at = t.Mark("program") + 20 * 30 + 2;
  // A byte takes 20 pulses, and the + 2 steps over the pair in front of its bits, so the swap hits
  // pulses 602 and 603 after the mark. A bit is told by the order of its two pulses, so swapping
  // them gives the opposite bit with both lengths still valid.
  std::swap(codes[at], codes[at + 1]);
  Tape damaged(tape_expectation::kC64Codes, false);
  for (auto code : codes) damaged.Pulse(code);
  ReaderRun run;
  EXPECT_EQ(Load(run, damaged, "quick.prg"), pc::kExitError);
  // The one byte left unsure is worked out from the checksum, but nothing confirms it: the load
  // is not called clean.
  const std::string screen = ScreenText(run);
  EXPECT_NE(screen.find("STATUS" + Fill(4) + " SOME ERRORS FOUND  CHECKSUM OK, 1 UNSURE"),
            std::string::npos)
      << screen;
  // The exit code reports an error although the file is complete: the repaired byte is written,
  // not left out.
  EXPECT_EQ(run.dir.Read("quick.prg"), Prg(p));
}

TEST(TapeFormats, LookalikesOfTheLoaderHeadersAreOrdinaryPrograms) {
  // A program for the stub's addresses whose header holds no loader, and one at the FAST SAVE 64
  // loader's place that is not the loader: both are saved as they are.
  ProgramFixture stubPlace = Program(16, common::kTurboStubStart, "STUBLIKE");
  ProgramFixture loaderPlace = Program(93, common::kFastSaveLoaderStart, "LOADERLIKE");
  for (const ProgramFixture& p : {stubPlace, loaderPlace}) {
    // Type 3 is also the type of the real FAST SAVE 64 loader's header in the RAW test. With the
    // start address equal as well, LOADERLIKE can only be told from the loader by something beyond
    // those two.
    Tape t = tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 3, p);
    ReaderRun run;
    EXPECT_EQ(Load(run, t, "x.prg"), 0) << p.name;
    EXPECT_EQ(run.dir.Read("x.prg"), Prg(p)) << p.name;
    EXPECT_EQ(FoundRow(run, p.name), "FOUND" + Fill(5) + " " + p.name) << p.name;
  }
}

TEST(TapeFormats, ATurboHeaderWithoutItsBlockIsSaidSoAndTheSearchGoesOn) {
  const ProgramFixture lost = Program(50, 0x0801, "LOST");
  const ProgramFixture next = Program(60, 0x0801, "NEXT");
  Tape cut = Turbo(lost);
  Tape withoutBlock(tape_expectation::kC64Codes, false);
  // On a C64 tape 25 is one of the two pulse codes of a turbo block, the other being 40. The
  // standard blocks in front do not use it, so the first 25 is where the turbo part begins.
  const auto& codes = cut.Codes();
  // Everything up to the turbo block's pilot: the header pair, the stub pair and the pause.
  for (std::size_t i = 0; i < codes.size() && codes[i] != 25; ++i) withoutBlock.Pulse(codes[i]);
  ReaderRun run;
  EXPECT_EQ(Load(run, Joined({withoutBlock, Standard(next)}), "x.prg"), 0);
  const std::string screen = ScreenText(run);
  EXPECT_NE(screen.find("TURBO BLOCK NOT FOUND"), std::string::npos) << screen;
  EXPECT_EQ(run.dir.Read("x.prg"), Prg(next));
}

TEST(TapeFormats, RawFilesOfTurboAndFastSaveTapes) {
  const ProgramFixture turbo = Program(70, 0x2000, "FAST");
  const ProgramFixture quick = Program(80, 0x3000, "QUICK");
  const ProgramFixture plain = Program(90, 0x0801, "PLAIN");
  ReaderRun run;
  EXPECT_EQ(Load(run, Joined({Turbo(turbo), FastSave(quick), Standard(plain)}), "tapes.raw"), 0);
  // 70 bytes from 0x2000 end at 0x2046, the address after the last byte; both words are stored low
  // byte first.
  Bytes turboBlock = {0x00, 0x20, 0x46, 0x20};  // start and end in front of the data
  turboBlock.insert(turboBlock.end(), turbo.bytes.begin(), turbo.bytes.end());
  // The loader on the tape carries the program's end address and last byte, so it is not equal to
  // the plain kFastSaveLoader.
  Bytes loader =
      tape_expectation::PatchFastSaveLoader(common::kFastSaveLoader, quick.End(), quick.LastByte());
  const std::vector<Bytes> expected = {
      tape_expectation::TurboHeader("FAST", common::kTurboLoaderC64),
      Bytes(common::kTurboStubC64.begin(), common::kTurboStubC64.end()),
      turboBlock,
      HeaderBlock(3, common::kFastSaveLoaderStart, common::kFastSaveLoaderEnd, "QUICK"),
      loader,
      HeaderBlock(3, quick.start, quick.End(), ""),
      quick.bytes,
      HeaderBlock(1, plain.start, plain.End(), "PLAIN"),
      plain.bytes,
  };
  // The files are numbered from 000 in tape order: three blocks from the turbo transfer, four from
  // FAST SAVE 64 and two from the standard one. That makes 000 to 008, and 009 must not exist. The
  // name is built for a single digit, so it serves at most ten blocks.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string name = "tapes00" + std::to_string(i) + ".raw";
    EXPECT_EQ(run.dir.Read(name), expected[i]) << name << "\n" << ScreenText(run);
  }
  EXPECT_FALSE(run.dir.Exists("tapes009.raw"));
}

TEST(TapeFormats, TheLargestTurboProgramGivesAWholeRawFile) {
  const ProgramFixture largest = Program(65532, 0x0001, "LARGEST");
  ReaderRun run;
  EXPECT_EQ(Load(run, Turbo(largest), "big.raw"), 0) << ScreenText(run);
  // The end address is 0x0001 + 65532 = 0xFFFD. With these four address bytes the RAW file has
  // 65536 bytes, one more than a 16-bit count can hold.
  Bytes turboBlock = {0x01, 0x00, 0xFD, 0xFF};
  turboBlock.insert(turboBlock.end(), largest.bytes.begin(), largest.bytes.end());
  // Header and stub take numbers 0 and 1, so the turbo block is file 2.
  EXPECT_EQ(run.dir.Read("big00002.raw"), turboBlock);
  EXPECT_NE(ScreenText(run).find("NO ERRORS FOUND"), std::string::npos) << ScreenText(run);
}

TEST(TapeFormats, C16HeadersOfEveryTypeSayTheMachine) {
  Tape t(tape_expectation::kC16Codes, true);
  t.Pair(HeaderBlock(common::kHeaderTypeSeq, 0x0000, 0x0000, "LETTERS"), 600, "seq");
  t.Pause();
  // The SEQ header comes first on the tape, so the load has to list it and read on to the program
  // behind it.
  const ProgramFixture p = Program(40, 0x1001, "PLUS");
  t.Pair(HeaderBlock(1, p.start, p.End(), "PLUS"), 600, "header");
  t.Pause();
  t.Pair(p.bytes, 600, "program");
  ReaderRun run;
  EXPECT_EQ(Load(run, t, "plus.prg"), 0);
  EXPECT_EQ(FoundRow(run, "LETTERS"),
            "FOUND" + Fill(5) + " LETTERS" + std::string(9, ' ') + " C16/+4");
  EXPECT_EQ(FoundRow(run, "PLUS"), "FOUND" + Fill(5) + " PLUS" + std::string(12, ' ') + " C16/+4");
  EXPECT_EQ(run.dir.Read("plus.prg"), Prg(p));
}

}  // namespace
