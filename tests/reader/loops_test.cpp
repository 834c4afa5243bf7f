#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
using tape_expectation::Tape;
using Bytes = std::vector<std::uint8_t>;

constexpr int kLeader = 400;  // well over the 129 short pulses a block search needs
// Text, because it goes in as a parameter; the raw test also expects it unchanged in the SPEED
// rows.
const char* const kSpeed = "60";

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. Since 7 is odd, no value repeats
// within 256 bytes, and a lost or shifted byte shows up in the comparison.
Bytes Program(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// A header pair, then (for a program) the data pair, in the standard C64 format.
void AddFile(Tape& t, std::uint8_t type, const std::string& name, const Bytes& data,
             std::uint16_t start = 0x0801) {
  // The end address is one past the last byte: 300 bytes from 0x0801 end at 0x092D. Empty data
  // gives an end equal to the start.
  t.Pair(HeaderBlock(type, start, static_cast<std::uint16_t>(start + data.size()), name), kLeader,
         name + " header");
  t.Pause();
  // Other types get the header alone and their data argument goes unused, so a caller wanting a
  // data block adds it afterwards.
  if (type == common::kHeaderTypeBasic || type == common::kHeaderTypeFixed) {
    t.Pair(data, kLeader, name);
    t.Pause();
  }
}

// The run as a user starts it: output name, speed, a TAP file.
int RunOnTape(ReaderRun& run, const Tape& tape, const std::string& output) {
  run.dir.Write("t.tap", tape.TapFile());
  return run.Run({run.dir / output, kSpeed, "-it", run.dir / "t.tap"});
}

// The load screen had a red border, no cursor and a flashing palette.
void ExpectEndRunScreen(const ReaderRun& run) {
  EXPECT_FALSE(run.sim.pc.vga.CursorHidden());
  EXPECT_EQ(run.sim.pc.vga.overscan, 0);
  EXPECT_EQ(run.sim.pc.vga.pixelMask, 0xFF);
  EXPECT_TRUE(run.sim.pc.InterruptsEnabled());
}

TEST(SingleFileLoop, PassesOverOtherHeadersAndSavesTheFirstProgram) {
  Tape tape(tape_expectation::kC64Codes, false);
  AddFile(tape, common::kHeaderTypeSeq, "NOTES", {});
  // The SEQ file's data block: a header-sized block whose type byte is 2.
  tape.Pair(HeaderBlock(common::kHeaderTypeDataBlock, 0x2020, 0x2020, "SOME TEXT"), kLeader,
            "seq data");
  tape.Pause();
  const Bytes game = Program(300, 3);
  AddFile(tape, common::kHeaderTypeBasic, "GAME", game);
  // A program after the wanted one shows whether the loop really stops; its name must not reach
  // the screen.
  AddFile(tape, common::kHeaderTypeBasic, "SECOND", Program(20, 9));

  ReaderRun run;
  EXPECT_EQ(RunOnTape(run, tape, "game.prg"), 0);

  // A PRG file starts with the load address, low byte first, so 0x0801 becomes 01 08.
  Bytes expected = {0x01, 0x08};
  expected.insert(expected.end(), game.begin(), game.end());
  EXPECT_EQ(run.dir.Read("game.prg"), expected);
  const std::string screen = ScreenText(run);
  EXPECT_NE(screen.find("TYPE" + Fill(6) + " SEQ FILE"), std::string::npos) << screen;
  EXPECT_NE(screen.find("TYPE" + Fill(6) + " DATA BLOCK"), std::string::npos) << screen;
  EXPECT_NE(screen.find("FOUND" + Fill(5) + " GAME"), std::string::npos) << screen;
  EXPECT_NE(screen.find("STATUS" + Fill(4) + " NO ERRORS FOUND"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SAVING" + Fill(4) + " " + common::UpperCase(run.dir / "game.prg")),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("SECOND"), std::string::npos) << screen;  // the loop ended before it
  ExpectEndRunScreen(run);
}

TEST(SingleFileLoop, ProgramCutOffByTheEndOfTheFileKeepsEveryByteRead) {
  // The first copy stops after 40 of its bytes, with the next byte's marker already on the tape.
  Tape tape(tape_expectation::kC64Codes, false);
  const Bytes game = Program(100, 5);
  tape.Pair(HeaderBlock(common::kHeaderTypeBasic, 0x0801, 0x0801 + 100, "GAME"), kLeader, "h");
  tape.Pause();
  tape.Leader(kLeader);
  tape.Countdown(false);
  for (std::size_t i = 0; i < 40; ++i) tape.Byte(game[i]);
  tape.Long();
  tape.Medium();

  ReaderRun run;
  EXPECT_EQ(RunOnTape(run, tape, "game.prg"), 1);  // saved, but not a clean load
  Bytes expected = {0x01, 0x08};
  expected.insert(expected.end(), game.begin(), game.begin() + 40);
  EXPECT_EQ(run.dir.Read("game.prg").size(), expected.size());
  EXPECT_EQ(run.dir.Read("game.prg"), expected);
  EXPECT_NE(ScreenText(run).find("STATUS" + Fill(4) + " NOT FINISHED LOADING"), std::string::npos)
      << ScreenText(run);
}

// Once the directory is full the tape is read on: a program that follows is named as not saved
// and the run fails; a tape that ends there ends the run as a clean one.
TEST(T64Loop, AProgramAfterTheDirectoryFilledIsNamedAndFailsTheRun) {
  struct Case {
    const char* label;
    std::size_t programs;
    int exitCode;
  };
  const Case cases[] = {
      {"the tape ends with the last entry", 2, 0},
      {"a third program follows", 3, 1},
  };
  const std::vector<Bytes> programs = {Program(50, 1), Program(70, 2), Program(30, 3)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tape tape(tape_expectation::kC64Codes, false);
    for (std::size_t i = 0; i < c.programs; ++i) {
      AddFile(tape, common::kHeaderTypeBasic, "PROG" + std::to_string(i + 1), programs[i]);
    }
    ReaderRun run;
    const auto header = common::MakeT64Header("TWO", 2, 0);
    Bytes image(header.bytes.begin(), header.bytes.end());
    image.resize(64 + 2 * 32, 0);
    run.dir.Write("tape.t64", image);

    EXPECT_EQ(RunOnTape(run, tape, "tape.t64"), c.exitCode);

    const Bytes file = run.dir.Read("tape.t64");
    const common::T64Directory dir = common::ParseT64Directory(file);
    EXPECT_EQ(dir.header.UsedEntries(), 2);
    ASSERT_EQ(file.size(), 128u + 50 + 70);
    for (std::size_t i = 0; i < 2; ++i) {
      const common::T64Entry& e = dir.entries[i];
      EXPECT_EQ(e.End() - e.Start(), programs[i].size());
      EXPECT_EQ(
          Bytes(file.begin() + e.DataOffset(), file.begin() + e.DataOffset() + programs[i].size()),
          programs[i]);
    }
    const std::string screen = ScreenText(run);
    EXPECT_NE(screen.find(common::UpperCase(run.dir / "tape.t64") + " (2/2)"), std::string::npos)
        << screen;
    const bool named =
        screen.find("\nTape directory is full - PROG3 not saved\n") != std::string::npos;
    EXPECT_EQ(named, c.programs == 3) << screen;
    EXPECT_EQ(run.sim.bells, c.programs == 3 ? 1 : 0);
    ExpectEndRunScreen(run);
  }
}

TEST(T64Loop, ImageFullAtTheStartIsRefusedWithoutReadingTheTape) {
  ReaderRun run;
  // One entry, already counted as used. The entry itself stays blank, so the header's counts alone
  // make the directory full.
  const auto header = common::MakeT64Header("FULL", 1, 1);
  Bytes image(header.bytes.begin(), header.bytes.end());
  image.resize(64 + 32, 0);
  run.dir.Write("tape.t64", image);
  Tape tape(tape_expectation::kC64Codes, false);
  AddFile(tape, common::kHeaderTypeBasic, "GAME", Program(10, 1));

  EXPECT_EQ(RunOnTape(run, tape, "tape.t64"), 1);
  EXPECT_NE(run.Transcript().find("\nTape directory is full - " +
                                  common::UpperCase(run.dir / "tape.t64") + "\n"),
            std::string::npos);
  EXPECT_EQ(run.Transcript().find("PRESS PLAY ON TAPE"), std::string::npos);
  // The refused image must stay the same byte for byte.
  EXPECT_EQ(run.dir.Read("tape.t64"), image);
}

// `n` bytes of `path` from `offset`: an image beyond 4 GiB is not read whole.
Bytes ReadAt(const std::string& path, std::uint64_t offset, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes b(n);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  b.resize(static_cast<std::size_t>(in.gcount()));
  return b;
}

// An entry's data offset has 32 bits: data that would start beyond them is refused as a full
// directory is, at the start or at the program that would need it, and never written with an
// offset that wraps into the image's start. The images are sparse files.
TEST(T64Loop, AnImageBeyondFourGibibytesTakesNoFurtherEntry) {
  struct Case {
    const char* label;
    std::uint64_t size;
    bool refusedAtStart;
  };
  const Case cases[] = {
      {"the first program's data starts just below 4 GiB", 0xFFFFFFF6, false},
      {"the data would start at 4 GiB", 0x100000000, true},
  };
  const Bytes first = Program(50, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tape tape(tape_expectation::kC64Codes, false);
    AddFile(tape, common::kHeaderTypeBasic, "PROG1", first);
    AddFile(tape, common::kHeaderTypeBasic, "PROG2", Program(30, 2));
    ReaderRun run;
    const auto header = common::MakeT64Header("LARGE", 30, 0);
    const std::string image =
        run.dir.Write("tape.t64", Bytes(header.bytes.begin(), header.bytes.end()));
    std::filesystem::resize_file(image, c.size);
    const std::string name = common::UpperCase(image);

    EXPECT_EQ(RunOnTape(run, tape, "tape.t64"), 1);

    const common::T64Directory dir = common::ParseT64Directory(ReadAt(image, 0, 1024));
    if (c.refusedAtStart) {
      EXPECT_NE(run.Transcript().find("\nTape image is full (4 GiB) - " + name + "\n"),
                std::string::npos)
          << run.Transcript();
      EXPECT_EQ(run.Transcript().find("PRESS PLAY ON TAPE"), std::string::npos);
      EXPECT_EQ(dir.header.UsedEntries(), 0);
      EXPECT_EQ(std::filesystem::file_size(image), c.size);
      continue;
    }
    ASSERT_EQ(dir.header.UsedEntries(), 1);
    EXPECT_EQ(dir.entries[0].DataOffset(), c.size);
    EXPECT_EQ(ReadAt(image, c.size, 100), first);
    const std::string screen = ScreenText(run);
    EXPECT_NE(screen.find(name + " (1/30)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nTape image is full (4 GiB) - PROG2 not saved\n"), std::string::npos)
        << screen;
    EXPECT_EQ(std::filesystem::file_size(image), c.size + first.size());
    ExpectEndRunScreen(run);
  }
}

// The RAW names are made block by block, and one of them may be the signal file itself, by
// whatever spelling or link: that block is not written, the tape stays as it was, the blocks
// before it are saved, and the run ends there with exit code 1.
TEST(RawLoop, ABlockNamedLikeTheSignalFileEndsTheRunUnwritten) {
  struct Case {
    const char* label;
    const char* signal;  // the signal file's own name
    const char* link;    // a second name of it, or none
    bool symbolic;
    const char* spelt;      // the name the command line gives it
    std::uint16_t refused;  // the block whose name is the signal file's
  };
  const Case cases[] = {
      {"its own name", "game0000.raw", nullptr, false, "game0000.raw", 0},
      {"spelt through ./", "game0002.raw", nullptr, false, "./game0002.raw", 2},
      {"a symbolic link", "two.tap", "game0001.raw", true, "two.tap", 1},
      {"a hard link", "two.tap", "game0003.raw", false, "two.tap", 3},
  };
  Tape tape(tape_expectation::kC64Codes, false);
  AddFile(tape, common::kHeaderTypeBasic, "ONE", Program(40, 1));
  AddFile(tape, common::kHeaderTypeBasic, "TWO", Program(60, 2));
  const Bytes tap = tape.TapFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    run.dir.Write(c.signal, tap);
    if (c.link != nullptr && c.symbolic) {
      std::filesystem::create_symlink(run.dir / c.signal, run.dir / c.link);
    } else if (c.link != nullptr) {
      std::filesystem::create_hard_link(run.dir / c.signal, run.dir / c.link);
    }
    const std::string spelt = run.dir / c.spelt;

    EXPECT_EQ(run.Run({run.dir / "game.raw", kSpeed, "-it", spelt}), 1);

    EXPECT_EQ(run.dir.Read(c.signal), tap);
    for (std::uint16_t b = 0; b < 4; ++b) {
      const std::string raw = "game000" + std::to_string(b) + ".raw";
      if (b == c.refused || raw == c.signal) continue;
      EXPECT_EQ(run.dir.Exists(raw), b < c.refused) << raw;
    }
    EXPECT_NE(
        run.Transcript().find(spelt + " - is the output file as well, choose another output name"),
        std::string::npos)
        << run.Transcript();
    EXPECT_EQ(run.sim.bells, 1);
  }
}

TEST(RawLoop, OneProgramGivesTwoFilesWithoutCountdownOrChecksum) {
  Tape tape(tape_expectation::kC64Codes, false);
  const Bytes game = Program(77, 4);
  AddFile(tape, common::kHeaderTypeBasic, "GAME", game);

  ReaderRun run;
  EXPECT_EQ(RunOnTape(run, tape, "game.raw"), 0);  // the end of the file ends the run

  EXPECT_EQ(run.dir.Read("game0000.raw"), HeaderBlock(1, 0x0801, 0x0801 + 77, "GAME"));
  EXPECT_EQ(run.dir.Read("game0001.raw"), game);
  EXPECT_FALSE(run.dir.Exists("game0002.raw"));

  // Six rows per block below SEARCHING: READING, CHECKING, SPEED, STATUS, SAVING from row B + 1.
  const std::string name = common::UpperCase(run.dir / "GAME");
  for (const int b : {4, 10}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(Trimmed(run.sim.Row(b + 1)).substr(0, 10), "READING" + Fill(3));
    EXPECT_EQ(Trimmed(run.sim.Row(b + 2)).substr(0, 10), "CHECKING" + Fill(2));
    EXPECT_EQ(Trimmed(run.sim.Row(b + 3)), "SPEED" + Fill(5) + " " + kSpeed);
    EXPECT_EQ(Trimmed(run.sim.Row(b + 4)), "STATUS" + Fill(4) + " NO ERRORS FOUND  CHECKSUM OK");
    EXPECT_EQ(Trimmed(run.sim.Row(b + 5)),
              "SAVING" + Fill(4) + " " + name + (b == 4 ? "0000.RAW" : "0001.RAW"));
  }
}

}  // namespace

namespace {

// Another tool's turbo format after its standard loader: pulses of two lengths that tapeget's
// formats do not make, carrying random bits, for about `seconds`.
void UnreadFormat(Tape& t, int seconds) {
  std::uint32_t seed = 3;
  const int pulses = seconds * 3624;  // each 34 TAP units, 276 microseconds, on the average
  for (int i = 0; i < pulses; ++i) {
    seed = seed * 1103515245u + 12345u;
    t.Pulse((seed >> 20) & 1 ? 42 : 26);
  }
  t.Pause();
}

TEST(Loops, SignalInAFormatNotReadIsShownAndNotPassedForAProgram) {
  struct Case {
    const char* label;
    const char* output;
    bool programAfter;  // a standard program follows the stretch
    int exitCode;
  };
  const Case cases[] = {
      {"the loader alone is saved: the program itself was never read", "game.prg", false, 1},
      {"into a T64 image, a program after the stretch is read: the run is clean", "tape.t64", true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tape tape(tape_expectation::kC64Codes, false);
    const Bytes loader = Program(99, 1);
    AddFile(tape, common::kHeaderTypeBasic, "LOADER", loader);
    UnreadFormat(tape, 11);
    if (c.programAfter) AddFile(tape, common::kHeaderTypeBasic, "NEXT", Program(50, 2));
    ReaderRun run;
    if (std::string(c.output).ends_with(".t64")) run.sim.Answers({"", ""});
    EXPECT_EQ(RunOnTape(run, tape, c.output), c.exitCode) << ScreenText(run);
    const std::string screen = ScreenText(run);
    const std::size_t unread = screen.find("UNREAD" + Fill(4) + " 11.0");
    EXPECT_NE(unread, std::string::npos) << screen;
    EXPECT_NE(screen.find(" SECONDS OF SIGNAL FROM 0:", unread), std::string::npos) << screen;
    // The loader is saved as it always was.
    EXPECT_NE(screen.find("STATUS" + Fill(4) + " NO ERRORS FOUND"), std::string::npos) << screen;
  }
  // A tape with nothing else on it shows no such line.
  Tape plain(tape_expectation::kC64Codes, false);
  AddFile(plain, common::kHeaderTypeBasic, "GAME", Program(99, 1));
  ReaderRun run;
  EXPECT_EQ(RunOnTape(run, plain, "game.prg"), 0);
  EXPECT_EQ(ScreenText(run).find("UNREAD"), std::string::npos) << ScreenText(run);
}

}  // namespace
