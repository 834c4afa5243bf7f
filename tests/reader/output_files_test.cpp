/*
 * Checks how blocks that were read end up on the disk as PRG, P00, RAW or T64 output, and what the
 * user sees while that happens. A test makes a ReaderRun, names the output with UseOutput, then
 * runs PrepareOutput or MakeRawPrefix where the kind needs it, loads a block with ReadBlock and
 * writes it with SaveBlock. That order matters, since each step leaves state in run.r that the
 * next one uses: the output name, the T64 header, the decoder's ReadIndex and the status row.
 * Results are compared as file bytes in run.dir, screen rows or transcript text, and exit codes.
 * Failures come from a simulated full disk, file permissions, links that loop and files held by
 * another program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/program_files.h"
#include "output_fixture.h"
#include "reader/reader.h"
#include "support/text_count.h"

namespace {

using reader_test::Fill;
using reader_test::LastLine;
using reader_test::ReadBlock;
using reader_test::ReaderRun;
using reader_test::ScreenAt;
using reader_test::Trimmed;
using reader_test::UseOutput;
using Bytes = std::vector<std::uint8_t>;

// The six-byte length enters many expected values below, such as the T64 offsets 1024 and 1030 and
// the limits after which the disk counts as full, so a change of length moves those cases.
const Bytes kProgram = {0xA9, 0x00, 0x8D, 0x20, 0xD0, 0x60};

// Joins the parts in the order given, which lets an expected file be written as its header, load
// address and data.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds the 26 bytes that come before the load address in a P00 file: the signature in bytes 0 to
// 6, a zero in byte 7, the name in bytes 8 to 23 and zeros in 24 and 25. The name must come
// already padded to 16 characters, since nothing is padded or cut here.
Bytes P00Start(const std::string& name16) {
  Bytes h(26, 0);
  const std::string signature = "C64File";
  std::copy(signature.begin(), signature.end(), h.begin());
  std::copy(name16.begin(), name16.end(), h.begin() + 8);
  return h;
}

// Looks at the owner's write permission alone, which is enough because MakeReadOnly takes it away
// together with the other two.
bool ReadOnly(const ReaderRun& run, const std::string& name) {
  const auto perms = std::filesystem::status(run.dir / name).permissions();
  return (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

// Removes the three write permissions and leaves the others as they are, so the file can still be
// read back for comparison.
void MakeReadOnly(const ReaderRun& run, const std::string& name) {
  std::filesystem::permissions(run.dir / name,
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

// A fresh screen, the output `param` of `kind` (its RAW prefix made) and kProgram read as a block,
// ready for SaveBlock; gives the status row the save writes below.
int ReadForSave(ReaderRun& run, std::uint8_t kind, const std::string& param) {
  ScreenAt(run, 1);
  UseOutput(run, kind, param);
  // Only RAW output builds its file names from a prefix, and SaveBlock needs that prefix in place
  // before it runs.
  if (kind == reader::kOutputRaw) run.Do([&] { reader::MakeRawPrefix(run.r); });
  ReadBlock(run, kProgram);
  // Taken before the save, so callers can find the status text in this row and the SAVING or error
  // line in the row below.
  return run.r.console.StatusRow;
}

// --- Saving a block -------------------------------------------------------------------------

TEST(SaveBlock, EachKindHoldsTheBytesWithoutTheChecksum) {
  struct Case {
    std::uint8_t kind;
    std::string param;
    std::string file;
    Bytes content;
    std::string shownName, suffix;
  };
  // A PRG file is the load address, low byte first, and then the data: 0x0801 gives 01 08,
  // followed by the six program bytes.
  const Bytes prg = Concat({{0x01, 0x08}, kProgram});
  // The same block goes through four kinds. PRG and the other kind hold identical bytes and differ
  // in the suffix on the screen; P00 puts its 26-byte header in front of them; RAW has no load
  // address at all. The extension .p05 is kept as typed.
  const std::vector<Case> cases = {
      {reader::kOutputPrg, "game.prg", "game.prg", prg, "GAME.PRG", ""},
      {reader::kOutputOther, "game.bin", "game.bin", prg, "GAME.BIN", " (PRG)"},
      {reader::kOutputP00, "game.p05", "game.p05",
       Concat({P00Start(std::string("GAME") + std::string(12, '\0')), prg}), "GAME.P05", ""},
      {reader::kOutputRaw, "game.raw", "game0000.raw", kProgram, "GAME0000.RAW", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    ReaderRun run;
    const int statusRow = ReadForSave(run, c.kind, c.param);
    run.sim.pc.DisableInterrupts();  // as the printer-port sampler leaves them
    ASSERT_EQ(run.Do([&] { reader::SaveBlock(run.r); }), 0);

    EXPECT_EQ(run.dir.Read(c.file), c.content);
    EXPECT_EQ(Trimmed(run.sim.Row(statusRow)), "STATUS" + Fill(4) + " NO ERRORS FOUND");
    EXPECT_EQ(Trimmed(run.sim.Row(statusRow + 1)),
              "SAVING" + Fill(4) + " " + common::UpperCase(run.dir / "") + c.shownName + c.suffix);
    // SaveBlock sets the index back to 0 once the block is dealt with, so its bytes are not
    // counted again for the next one.
    EXPECT_EQ(run.r.decoder.ReadIndex, 0);
    EXPECT_EQ(run.r.exitCode, 0);
    // Interrupts were switched off just before the save, so finding them on shows that SaveBlock
    // itself turned them on.
    EXPECT_TRUE(run.sim.pc.InterruptsEnabled());
  }
}

TEST(SaveBlock, ByteCountLeavesOutOnlyAStoredChecksum) {
  struct Case {
    const char* label;
    std::uint8_t status;
    std::uint32_t readIndex;
    bool dropped;
    std::size_t count;
  };
  // The last stored byte is a checksum unless the block was cut short or bytes were dropped. Seven
  // bytes without errors give 6, and a lone checksum gives 0, but four bytes of an unfinished READ
  // pass stay 4. A full buffer gives its whole size if the surplus was dropped, because the
  // checksum was never stored, and one less if the checksum took the last place. An index one past
  // the end gives exactly the buffer size.
  const std::vector<Case> cases = {
      {"checked block", reader::kStatusNoErrors, 7, false, 6},
      {"checked with errors", reader::kStatusSomeErrors, 7, false, 6},
      {"CHECK pass cut short", reader::kStatusSoFarNoErrors, 7, false, 6},
      {"only the checksum", reader::kStatusNoErrors, 1, false, 0},
      {"READ pass cut short", reader::kStatusNotFinished, 4, false, 4},
      {"cut after one byte", reader::kStatusNotFinished, 1, false, 1},
      {"nothing read", reader::kStatusNotFinished, 0, false, 0},
      {"surplus dropped", reader::kStatusNoErrors, reader::kDataBufferSize, true,
       reader::kDataBufferSize},
      {"full buffer, checksum last", reader::kStatusNoErrors, reader::kDataBufferSize, false,
       reader::kDataBufferSize - 1},
      {"pushed past the end", reader::kStatusNoErrors, reader::kDataBufferSize + 1, false,
       reader::kDataBufferSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    // These three fields are set by hand, without reading a block, because the count is worked out
    // from them and some cases, such as an index past the buffer, are easier to state directly.
    run.r.decoder.LoadStatus = c.status;
    run.r.decoder.ReadIndex = static_cast<std::uint16_t>(c.readIndex);
    run.r.decoder.dataDropped = c.dropped;
    EXPECT_EQ(reader::SavedByteCount(run.r), c.count);
  }
}

TEST(SaveBlock, DoubtfulBlocksAreSavedButTheRunEndsWithCodeOne) {
  struct Case {
    std::uint8_t status;
    std::string text;
    Bytes stored;
    int exitCode;
  };
  // The file is written in all three cases and only the exit code differs. A CHECK pass cut short
  // without errors so far still counts as success, while errors found or an unfinished load give
  // 1.
  const std::vector<Case> cases = {
      {reader::kStatusSomeErrors, "SOME ERRORS FOUND", kProgram, 1},
      {reader::kStatusSoFarNoErrors, "SO FAR NO ERRORS FOUND", kProgram, 0},
      // Cut short before its end: every byte read is kept, none taken for a checksum.
      {reader::kStatusNotFinished, "NOT FINISHED LOADING", {0xA9, 0x00, 0x8D}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReaderRun run;
    ScreenAt(run, 1);
    UseOutput(run, reader::kOutputPrg, "game.prg");
    ReadBlock(run, c.stored, c.status);
    const int statusRow = run.r.console.StatusRow;
    run.Do([&] { reader::SaveBlock(run.r); });
    // The load address is written even for the unfinished block, whose file is therefore 2 + 3 = 5
    // bytes long.
    EXPECT_EQ(run.dir.Read("game.prg"), Concat({{0x01, 0x08}, c.stored}));
    EXPECT_EQ(Trimmed(run.sim.Row(statusRow)), "STATUS" + Fill(4) + " " + c.text);
    EXPECT_EQ(run.r.exitCode, c.exitCode);
  }
}

TEST(SaveBlock, NothingReadSavesNothing) {
  ReaderRun run;
  ScreenAt(run, 1);
  UseOutput(run, reader::kOutputPrg, "game.prg");
  // Puts the status row at a known place, so that the blank row 5 checked below is the one where
  // the status would have been written.
  run.r.console.StatusRow = 5;
  run.Do([&] { reader::SaveBlock(run.r); });
  EXPECT_FALSE(run.dir.Exists("game.prg"));
  EXPECT_EQ(Trimmed(run.sim.Row(5)), "");
}

TEST(SaveBlock, P00NameIsTheTapeNameWithZerosForTrailingBlanks) {
  struct Case {
    const char* label;
    std::string tapeName;  // the header pads it with blanks
    std::string p00Name;   // the 16 bytes at offset 8
  };
  // Blanks are turned into zeros from the end of the 16 characters back to the last other
  // character, but never in the first place. An all-blank name therefore keeps one blank and gets
  // 15 zeros. A zero byte in the first place becomes a blank, and control codes such as a carriage
  // return pass unchanged.
  const std::vector<Case> cases = {
      {"short name", "GAME", "GAME" + std::string(12, '\0')},
      {"blanks inside stay", "MY GAME", "MY GAME" + std::string(9, '\0')},
      {"only blanks", "", " " + std::string(15, '\0')},
      {"starts with a zero byte", std::string("\0AB", 3), " AB" + std::string(13, '\0')},
      {"control codes as stored", "A\rB", "A\rB" + std::string(13, '\0')},
      {"full length", "SIXTEEN CHARS!!!", "SIXTEEN CHARS!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    UseOutput(run, reader::kOutputP00, "game.p00");
    ReadBlock(run, kProgram, reader::kStatusNoErrors, 0x0801, c.tapeName);
    run.Do([&] { reader::SaveBlock(run.r); });
    const Bytes file = run.dir.Read("game.p00");
    // 28 is the 26-byte header and the two-byte load address. The size is asserted first because
    // the lines below index into the file.
    ASSERT_EQ(file.size(), kProgram.size() + 28);
    // Bytes 8 to 23 hold the name; the two bytes after it must stay zero even when the name fills
    // all 16 places.
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 24), c.p00Name);
    EXPECT_EQ(file[24], 0);
    EXPECT_EQ(file[25], 0);
  }
}

// --- RAW names ------------------------------------------------------------------------------

TEST(RawOutput, PrefixKeepsTheFolderAndFiveCharactersOfTheName) {
  // The name starts after the last backslash, slash or colon. Its extension is dropped, five
  // characters are kept, and a shorter name is filled up with the digit 0: AB.RAW gives AB000, and
  // /.RAW, with no name at all, gives /00000. With three digits of block number after it, the name
  // comes to eight characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GAME.RAW", "GAME0"},
      {"AB.RAW", "AB000"},
      {"C:\\TAPES\\LONGNAME.RAW", "C:\\TAPES\\LONGN"},
      {"A:X.RAW", "A:X0000"},
      {"TAPES/LONGNAME.RAW", "TAPES/LONGN"},
      {"DIR\\SUB/ABCDEFG.RAW", "DIR\\SUB/ABCDE"},
      {"/.RAW", "/00000"},
  };
  for (const auto& [param, prefix] : cases) {
    SCOPED_TRACE(param);
    ReaderRun run;
    // The settings are filled in directly and not through UseOutput, so the expected prefixes do
    // not carry the test folder in front.
    run.r.settings.Param1 = param;
    run.r.settings.typed = {param};
    run.Do([&] { reader::MakeRawPrefix(run.r); });
    EXPECT_EQ(run.r.output.RawPrefix, prefix);
    EXPECT_EQ(run.r.output.OutputName, prefix);
  }
}

TEST(RawOutput, BlockFilesAreNumberedAndWrittenWhereTyped) {
  // Three digits are a minimum and not a limit: block 42 gives 042, while block 1000 gives four
  // digits and so a name of nine characters.
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {0, "000"}, {1, "001"}, {42, "042"}, {999, "999"}, {1000, "1000"},
  };
  for (const auto& [block, digits] : cases) {
    SCOPED_TRACE(block);
    ReaderRun run;
    ScreenAt(run, 1);
    // The folder is made with mixed case, so on a disk that tells upper from lower case the save
    // only works if the typed spelling is used and not the upper-cased name shown on the screen.
    std::filesystem::create_directory(run.dir / "Tapes");
    UseOutput(run, reader::kOutputRaw, "Tapes/longname.raw");
    run.Do([&] { reader::MakeRawPrefix(run.r); });
    // Setting the number directly reaches block 1000 without a thousand saves before it.
    run.r.output.RawBlockNumber = block;
    ReadBlock(run, kProgram);
    run.Do([&] { reader::SaveBlock(run.r); });
    // Upper-cased on the screen, the folder and the extension spelt as typed on the disk.
    EXPECT_EQ(run.r.output.OutputName,
              common::UpperCase(run.dir / "TAPES/LONGN") + digits + ".RAW");
    EXPECT_EQ(run.dir.Read("Tapes/longn" + digits + ".raw"), kProgram);
  }
}

TEST(RawOutput, ExistingFilesOfTheGeneratedNamesAreOverwrittenWithoutAQuestion) {
  ReaderRun run;
  // The old file is longer than the new data, so the comparison at the end also shows that no old
  // bytes are left behind the program.
  run.dir.Write("game0000.raw", Bytes(100, 0xEE));
  UseOutput(run, reader::kOutputRaw, "game.raw");
  run.Do([&] { reader::MakeRawPrefix(run.r); });
  ReadBlock(run, kProgram);
  // No answer is scripted: a question would end the run with the simulator's out-of-input code.
  EXPECT_EQ(run.Do([&] { reader::SaveBlock(run.r); }), 0);
  EXPECT_EQ(run.dir.Read("game0000.raw"), kProgram);
}

// --- Failed saves ---------------------------------------------------------------------------

TEST(SaveBlock, AFileThatCannotBeWrittenIsReportedInsteadOfTheSavingLine) {
  struct Case {
    const char* label;
    std::uint8_t kind;
    std::string param;
    std::uint64_t writesBeforeFull;  // 0: the disk takes everything
    std::string message;
    std::string undone;  // the line after it
    std::string file;    // what must not be left on the disk
  };
  // The limits are counts of bytes the disk still takes. Four bytes let the PRG load address and
  // two data bytes through; ten end inside the 26-byte P00 header. With the folder missing no file
  // is begun, so no removal line is expected, and the check is that the folder itself was not
  // created.
  const std::vector<Case> cases = {
      {"disk full in the data", reader::kOutputPrg, "game.prg", 4,
       "GAME.PRG - cannot be written, disk full (I/O error 39)",
       "GAME.PRG - removed, since it is not complete", "game.prg"},
      {"disk full in the P00 header", reader::kOutputP00, "game.p00", 10,
       "GAME.P00 - cannot be written, disk full (I/O error 39)",
       "GAME.P00 - removed, since it is not complete", "game.p00"},
      // A failure the host reported has its words after the code; the test hook's has none.
      {"folder gone", reader::kOutputRaw, "gone/game.raw", 0,
       "GONE/GAME0000.RAW - cannot be written (I/O error 3) (No such file or directory)", "",
       "gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    const int statusRow = ReadForSave(run, c.kind, c.param);
    // Set only after the block has been read, so the count starts with the save. The missing
    // folder fails on its own and needs no limit.
    if (c.writesBeforeFull != 0) run.sim.pc.Files().FailWritesAfter(c.writesBeforeFull);
    // The run goes on: SaveBlock returns.
    EXPECT_EQ(run.Do([&] { reader::SaveBlock(run.r); }), 0);
    const std::string folder = common::UpperCase(run.dir / "");
    if (c.undone.empty()) {
      // A long message runs on into the next row.
      EXPECT_EQ(Trimmed(run.sim.Row(statusRow + 1) + Trimmed(run.sim.Row(statusRow + 2))),
                folder + c.message);
    } else {
      // A file begun but not finished is gone again, and the next line says so.
      EXPECT_EQ(Trimmed(run.sim.Row(statusRow + 1)), folder + c.message);
      EXPECT_EQ(Trimmed(run.sim.Row(statusRow + 2)), folder + c.undone);
    }
    EXPECT_EQ(run.sim.Row(statusRow + 1).find("SAVING"), std::string::npos);
    EXPECT_FALSE(run.dir.Exists(c.file));
    EXPECT_EQ(run.sim.bells, 1);
    EXPECT_EQ(run.r.exitCode, 1);
    // A failed save also clears the index: the block is given up and not carried over into the
    // next one.
    EXPECT_EQ(run.r.decoder.ReadIndex, 0);
    // The failure path must close the file as well, or each failed block would leave another
    // handle open.
    EXPECT_EQ(run.sim.pc.Files().OpenCount(), 0u);
  }
}

// --- Checking the output name ---------------------------------------------------------------

TEST(PrepareOutput, NewFileAsksNothingAndLeavesNoFileBehind) {
  ReaderRun run;
  UseOutput(run, reader::kOutputPrg, "game.prg");
  // An exit code of 0 does not tell whether PrepareOutput came back, since a run ended by the
  // user's refusal gives 0 too. The flag is set only if control returns to the line after the
  // call.
  bool returned = false;
  EXPECT_EQ(run.Do([&] {
    reader::PrepareOutput(run.r);
    returned = true;
  }),
            0);
  EXPECT_TRUE(returned);
  EXPECT_FALSE(run.dir.Exists("game.prg"));
  // OutputName is the upper-cased form for the screen; OutputPath keeps the spelling that the disk
  // needs.
  EXPECT_EQ(run.r.output.OutputName, common::UpperCase(run.dir / "game.prg"));
  EXPECT_EQ(run.r.output.OutputPath, run.dir / "game.prg");
}

TEST(PrepareOutput, ExistingFileIsOverwrittenOnlyAfterYes) {
  // An answer beginning with y or Y agrees, so Yes counts. Anything else refuses, the empty answer
  // included, and the run then ends with code 0 and not as an error.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"y", true}, {"Yes", true}, {"N", false}, {"", false}, {"x", false}};
  for (const auto& [answer, goesOn] : cases) {
    SCOPED_TRACE(answer);
    ReaderRun run;
    run.dir.Write("game.prg", {1, 2, 3});
    UseOutput(run, reader::kOutputPrg, "game.prg");
    run.sim.Answer(answer);
    bool returned = false;
    EXPECT_EQ(run.Do([&] {
      reader::PrepareOutput(run.r);
      returned = true;
    }),
              0);
    EXPECT_EQ(returned, goesOn);
    EXPECT_NE(run.Transcript().find("\n" + common::UpperCase(run.dir / "game.prg") +
                                    "  already exists, overwrite file (Y/N) ?"),
              std::string::npos);
    // Even after a yes the old contents are still there: PrepareOutput only gets permission, and
    // the file is replaced when a block is saved.
    EXPECT_EQ(run.dir.Read("game.prg"), (Bytes{1, 2, 3}));
  }
}

TEST(PrepareOutput, ReadOnlyFileLosesItsAttributeOnlyWhenTheUserAgrees) {
  // Both answers run on a fresh file, so the attribute seen at the end comes from this answer
  // alone.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    ReaderRun run;
    run.dir.Write("game.p00", {1, 2, 3});
    MakeReadOnly(run, "game.p00");
    UseOutput(run, reader::kOutputP00, "game.p00");
    run.sim.Answer(yes ? "Y" : "N");
    bool returned = false;
    run.Do([&] {
      reader::PrepareOutput(run.r);
      returned = true;
    });
    EXPECT_EQ(returned, yes);
    EXPECT_EQ(ReadOnly(run, "game.p00"), !yes);
  }
}

TEST(PrepareOutput, RefusalsEndTheRunWithTheirMessage) {
  struct Case {
    const char* label;
    std::uint8_t kind;
    std::string param;
    std::function<void(const ReaderRun&)> setUp;
    std::string message;  // after the upper-cased folder
    bool nameFirst;       // the name leads the message
  };
  // For cases that need nothing on the disk beforehand.
  const auto nothing = [](const ReaderRun&) {};
  // Each case ends the run with an error before any block is read. Only the missing path puts its
  // text before the name, hence nameFirst.
  const std::vector<Case> cases = {
      {"path not found", reader::kOutputPrg, "nodir/game.prg", nothing, "NODIR/GAME.PRG", false},
      {"a folder of that name", reader::kOutputPrg, "adir.prg",
       [](const ReaderRun& run) { std::filesystem::create_directory(run.dir / "adir.prg"); },
       "ADIR.PRG - is not a valid filename", true},
      {"not a T64 image", reader::kOutputT64, "game.t64",
       [](const ReaderRun& run) { run.dir.Write("game.t64", Bytes(200, 'x')); },
       "GAME.T64 - is not a valid T64 image file", true},
      {"empty T64 file", reader::kOutputT64, "game.t64",
       [](const ReaderRun& run) { run.dir.Write("game.t64", {}); },
       "GAME.T64 - is not a valid T64 image file", true},
      {"read-only T64 image", reader::kOutputT64, "game.t64",
       [](const ReaderRun& run) {
         // The image is valid and has five free entries, so its being read-only is the only reason
         // left to refuse it.
         auto image = common::MakeT64Header("X", 5, 0).bytes;
         run.dir.Write("game.t64", Bytes(image.begin(), image.end()));
         MakeReadOnly(run, "game.t64");
       },
       "GAME.T64 - is read-only, cannot add to it", true},
      // Opening gives an error code above 5: no dialogue, and the link stays as it was.
      {"T64 that fails to open", reader::kOutputT64, "game.t64",
       [](const ReaderRun& run) {
         // Two links that point at each other can never be resolved, so opening fails whatever
         // user runs the test.
         std::filesystem::create_symlink(run.dir / "loop.t64", run.dir / "game.t64");
         std::filesystem::create_symlink(run.dir / "game.t64", run.dir / "loop.t64");
       },
       "GAME.T64 - I/O error (31) (Too many levels of symbolic links)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    c.setUp(run);
    // With an error code passed in, is_regular_file returns false for the looping links, where the
    // other overload would throw.
    std::error_code noFile;
    const Bytes before = std::filesystem::is_regular_file(run.dir / c.param, noFile)
                             ? run.dir.Read(c.param)
                             : Bytes{};
    UseOutput(run, c.kind, c.param);
    EXPECT_EQ(run.Do([&] { reader::PrepareOutput(run.r); }), pc::kExitError);
    const std::string folder = common::UpperCase(run.dir / "");
    const std::string text =
        c.nameFirst ? folder + c.message : "Path not found - " + folder + c.message;
    EXPECT_NE(run.Transcript().find("\n" + text + "\n"), std::string::npos) << run.Transcript();
    EXPECT_EQ(run.sim.bells, 1);
    // Cases with no regular file, or an empty one, have no earlier bytes to compare.
    if (!before.empty()) {
      EXPECT_EQ(run.dir.Read(c.param), before);
    }
  }
}

TEST(PrepareOutput, ReadOnlyT64ImageKeepsItsAttribute) {
  ReaderRun run;
  auto image = common::MakeT64Header("X", 5, 0).bytes;
  run.dir.Write("game.t64", Bytes(image.begin(), image.end()));
  MakeReadOnly(run, "game.t64");
  UseOutput(run, reader::kOutputT64, "game.t64");
  // No answer is scripted here, unlike for the read-only P00 file: an image is refused outright,
  // with no offer to clear the attribute.
  run.Do([&] { reader::PrepareOutput(run.r); });
  EXPECT_TRUE(ReadOnly(run, "game.t64"));
}

// --- T64 images -----------------------------------------------------------------------------

TEST(T64Output, NewImageDialogueSetsTitleAndDirectorySize) {
  struct Case {
    std::string title, entries;
    std::string storedTitle;
    std::uint16_t size;
  };
  // The title is upper-cased and then cut or padded with blanks to 24 characters; an empty one
  // gets the default. The number of entries is limited to 99, so 150 gives 99. Zero, a negative
  // number, an empty answer or a word gives 30. A dollar sign marks a hexadecimal number: $10
  // gives 16.
  const std::vector<Case> cases = {
      {"", "30", "CREATED BY TAPEGET V1.01", 30},
      {"my tape", "150", "MY TAPE" + std::string(17, ' '), 99},
      {"a title that is longer than its field", "0", "A TITLE THAT IS LONGER T", 30},
      {"x", "", "X" + std::string(23, ' '), 30},
      {"x", "many", "X" + std::string(23, ' '), 30},
      {"x", "-5", "X" + std::string(23, ' '), 30},
      {"x", "7", "X" + std::string(23, ' '), 7},
      {"x", "$10", "X" + std::string(23, ' '), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.entries);
    ReaderRun run;
    UseOutput(run, reader::kOutputT64, "new.t64");
    // The order is that of the questions, title first and then the number of entries.
    run.sim.Answers({c.title, c.entries});
    bool returned = false;
    run.Do([&] {
      reader::PrepareOutput(run.r);
      returned = true;
    });
    ASSERT_TRUE(returned);
    EXPECT_NE(run.Transcript().find("\nT64 tape title ?"), std::string::npos);
    EXPECT_NE(run.Transcript().find("\nNumber of entries (1 - 99) ?"), std::string::npos);
    const Bytes file = run.dir.Read("new.t64");
    // An image is a 64-byte header and 32 bytes for each entry, used or not. With 30 entries that
    // makes 64 + 960 = 1024 bytes.
    ASSERT_EQ(file.size(), 64u + 32u * c.size);
    const common::T64Directory dir = common::ParseT64Directory(file);
    EXPECT_TRUE(dir.header.SignatureValid());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 20), "C64S tape image file");
    EXPECT_EQ(dir.header.Version(), 0x0101);
    EXPECT_EQ(dir.header.DirectorySize(), c.size);
    EXPECT_EQ(dir.header.UsedEntries(), 0);
    EXPECT_EQ(dir.header.Title(), c.storedTitle);
    EXPECT_EQ(run.r.output.t64.header.DirectorySize(), c.size);  // read back
  }
}

// A new 30-entry image, as the dialogue makes it.
void NewImage(ReaderRun& run, const std::string& name = "tape.t64", const char* size = "30") {
  ScreenAt(run, 1);
  UseOutput(run, reader::kOutputT64, name);
  // The empty first answer takes the default title.
  run.sim.Answers({"", size});
  run.Do([&] { reader::PrepareOutput(run.r); });
}

TEST(T64Output, ProgramsFollowOneAnotherAfterTheDirectory) {
  ReaderRun run;
  NewImage(run);
  ASSERT_EQ(run.dir.Read("tape.t64").size(), 1024u);

  // Lengths of 6, 300 and 1 put the data at offsets 1024, 1030 and 1330, so an error in adding up
  // the lengths shows in the next entry.
  const std::vector<Bytes> programs = {kProgram, Bytes(300, 0x11), {0x42}};
  const std::vector<std::uint16_t> starts = {0x0801, 0xC000, 0x1001};
  const std::vector<std::uint8_t> types = {1, 3, 1};
  for (std::size_t i = 0; i < programs.size(); ++i) {
    ReadBlock(run, programs[i], reader::kStatusNoErrors, starts[i], "PROG" + std::to_string(i),
              types[i]);
    run.Do([&] { reader::SaveBlock(run.r); });
    // The count includes the entry just written: the first save shows (1/30).
    EXPECT_EQ(LastLine(run), "SAVING" + Fill(4) + " " + common::UpperCase(run.dir / "tape.t64") +
                                 " (" + std::to_string(i + 1) + "/30)");
  }

  const Bytes file = run.dir.Read("tape.t64");
  ASSERT_EQ(file.size(), 1024u + 6 + 300 + 1);
  const common::T64Directory dir = common::ParseT64Directory(file);
  EXPECT_EQ(dir.header.UsedEntries(), 3);
  std::uint32_t offset = 1024;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(i);
    const common::T64Entry& e = dir.entries[i];
    EXPECT_EQ(e.EntryType(), common::kT64EntryTapeFile);
    EXPECT_EQ(e.FileType(), types[i]);
    EXPECT_EQ(e.Start(), starts[i]);
    // The end address is one past the last byte: six bytes from 0x0801 end at 0x0807.
    EXPECT_EQ(e.End(), starts[i] + programs[i].size());
    EXPECT_EQ(e.DataOffset(), offset);
    EXPECT_EQ(e.Name(), "PROG" + std::to_string(i) + std::string(11, ' '));
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + programs[i].size()),
              programs[i]);
    // Bytes 12 to 15 of an entry carry the damage mark and stay zero for a block without errors.
    EXPECT_EQ(Bytes(e.bytes.begin() + 12, e.bytes.begin() + 16), Bytes(4, 0));
    offset += static_cast<std::uint32_t>(programs[i].size());
  }
  EXPECT_EQ(run.r.exitCode, 0);
}

TEST(T64Output, DamagedProgramsAreMarkedInTheirEntry) {
  // A CHECK pass cut short without errors leaves no mark, in line with its exit code of 0; the
  // other two write four letters into bytes 12 to 15 of the entry.
  const std::vector<std::pair<std::uint8_t, std::string>> cases = {
      {reader::kStatusSomeErrors, "ERRS"},
      {reader::kStatusNotFinished, "PART"},
      {reader::kStatusSoFarNoErrors, std::string(4, '\0')},
  };
  for (const auto& [status, mark] : cases) {
    SCOPED_TRACE(static_cast<int>(status));
    ReaderRun run;
    NewImage(run);
    ReadBlock(run, kProgram, status);
    run.Do([&] { reader::SaveBlock(run.r); });
    const common::T64Directory dir = common::ParseT64Directory(run.dir.Read("tape.t64"));
    const common::T64Entry& e = dir.entries[0];
    EXPECT_EQ(std::string(e.bytes.begin() + 12, e.bytes.begin() + 16), mark);
    EXPECT_EQ(e.End(), 0x0801 + kProgram.size());  // the mark changes nothing else
    EXPECT_EQ(e.Name(), "GAME" + std::string(12, ' '));
  }
}

// An image another tool wrote: `size` directory entries, entry 1 used, its data not right after
// the directory and more bytes after it.
Bytes ForeignImage(std::uint16_t size, std::size_t fileSize) {
  // The header says one entry is used, whatever the directory size.
  const auto header = common::MakeT64Header("OTHER TOOL", size, 1);
  Bytes file(header.bytes.begin(), header.bytes.end());
  // Sixteen bytes of data, 0x0801 up to 0x0811, are placed at offset 400, well past the end of a
  // small directory.
  const auto entry = common::MakeT64Entry(1, 1, 0x0801, 0x0811, 400, "FIRST");
  file.insert(file.end(), entry.bytes.begin(), entry.bytes.end());
  // The filler also covers the unused directory entries, so a free entry here holds 0x77 and not
  // zeros; only the count of used entries in the header tells that it is free.
  file.resize(fileSize, 0x77);
  return file;
}

TEST(T64Output, NewDataGoesToTheEndOfAnImageNotWrittenByTapeget) {
  ReaderRun run;
  ScreenAt(run, 1);
  // Four entries end the directory at 64 + 4 * 32 = 192, which leaves a gap before the data at 400
  // and further bytes up to 500.
  const Bytes before = ForeignImage(4, 500);
  run.dir.Write("other.t64", before);
  UseOutput(run, reader::kOutputT64, "other.t64");
  run.Do([&] { reader::PrepareOutput(run.r); });
  ReadBlock(run, kProgram);
  run.Do([&] { reader::SaveBlock(run.r); });

  const Bytes file = run.dir.Read("other.t64");
  ASSERT_EQ(file.size(), 500 + kProgram.size());
  const common::T64Directory dir = common::ParseT64Directory(file);
  EXPECT_EQ(dir.header.UsedEntries(), 2);
  EXPECT_EQ(dir.entries[1].DataOffset(), 500u);  // not 400 + 16, inside the other's bytes
  EXPECT_EQ(Bytes(file.begin() + 500, file.end()), kProgram);
  // Entry 1 and everything from entry 3 to the old end must be unchanged. Bytes 96 to 127 are left
  // out because the new entry goes there, and the header because its count grows.
  EXPECT_EQ(Bytes(file.begin() + 64, file.begin() + 96),
            Bytes(before.begin() + 64, before.begin() + 96));
  EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 500),
            Bytes(before.begin() + 128, before.begin() + 500));
  EXPECT_EQ(LastLine(run),
            "SAVING" + Fill(4) + " " + common::UpperCase(run.dir / "other.t64") + " (2/4)");
}

TEST(T64Output, ImageShorterThanItsDirectoryGetsItsDataAfterTheDirectory) {
  ReaderRun run;
  ScreenAt(run, 1);
  // The header promises three entries, but the file ends right after it at 64 bytes. Data put at
  // the end of the file would lie where the directory belongs, so it has to start at 64 + 3 * 32 =
  // 160.
  const auto header = common::MakeT64Header("SHORT", 3, 0);
  run.dir.Write("short.t64", Bytes(header.bytes.begin(), header.bytes.end()));
  UseOutput(run, reader::kOutputT64, "short.t64");
  run.Do([&] { reader::PrepareOutput(run.r); });
  ReadBlock(run, kProgram);
  run.Do([&] { reader::SaveBlock(run.r); });

  const Bytes file = run.dir.Read("short.t64");
  ASSERT_EQ(file.size(), 64 + 3 * 32 + kProgram.size());
  const common::T64Directory dir = common::ParseT64Directory(file);
  EXPECT_EQ(dir.entries[0].DataOffset(), 160u);
  EXPECT_EQ(Bytes(file.begin() + 160, file.end()), kProgram);
}

TEST(T64Output, DirectoryFilledOnDiskMeanwhileIsRefusedNotOverrun) {
  ReaderRun run;
  ScreenAt(run, 1);
  run.dir.Write("other.t64", ForeignImage(2, 500));
  UseOutput(run, reader::kOutputT64, "other.t64");
  run.Do([&] { reader::PrepareOutput(run.r); });
  // One of two entries is free at this point, so the refusal below can only come from reading the
  // directory again at the time of the save.
  ASSERT_FALSE(reader::T64DirectoryFull(run.r));

  // Another program takes the last entry before the save.
  Bytes full = ForeignImage(2, 500);
  // Only the count in the header changes; a directory counts as full by that number, whatever its
  // entries hold.
  common::WriteWord(full, common::kT64UsedEntriesOffset, 2);
  run.dir.Write("other.t64", full);
  ReadBlock(run, kProgram);
  run.Do([&] { reader::SaveBlock(run.r); });

  EXPECT_EQ(run.dir.Read("other.t64"), full);
  EXPECT_EQ(LastLine(run), "Tape directory is full - GAME not saved");
  EXPECT_EQ(run.r.exitCode, 1);
  // The header in memory now holds the count found on the disk, not the one PrepareOutput had
  // read.
  EXPECT_TRUE(reader::T64DirectoryFull(run.r));  // so the loop ends
}

TEST(T64Output, DirectoryIsFullWhenNoEntryFits) {
  struct Case {
    std::uint16_t size, used;
    bool full;
  };
  // An image is full when its used count has reached its size, and also when the size is 0 or
  // above 99. Thus 99/98 still has room and 100/0 has none. 0x0105 and 0x0100 have low bytes of 5
  // and 0, so they would pass as having room if only one byte of each word were looked at.
  const std::vector<Case> cases = {
      {30, 0, false},  {30, 29, false}, {30, 30, true},    {30, 31, true}, {2, 2, true},
      {99, 98, false}, {100, 0, true},  {0x0105, 0, true}, {0, 0, true},   {5, 0x0100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.used));
    ReaderRun run;
    run.r.output.t64.header = common::MakeT64Header("", c.size, c.used);
    EXPECT_EQ(reader::T64DirectoryFull(run.r), c.full);
  }
}

// A new image the disk cannot take whole is not left behind half made.
TEST(T64Output, ANewImageThatCannotBeWrittenIsRemoved) {
  ReaderRun run;
  ScreenAt(run, 1);
  UseOutput(run, reader::kOutputT64, "tape.t64");
  run.sim.Answers({"", "30"});
  // The whole image is 1024 bytes, so a limit of 100 stops the write inside the directory, after
  // the 64-byte header.
  run.sim.pc.Files().FailWritesAfter(100);
  // Without an image there is nowhere to save to, so the run ends here with an error, whereas a
  // failed SaveBlock lets it go on.
  EXPECT_EQ(run.Do([&] { reader::PrepareOutput(run.r); }), pc::kExitError);
  const std::string name = common::UpperCase(run.dir / "tape.t64");
  EXPECT_NE(run.Transcript().find(name + " - cannot be written, disk full (I/O error 39)\n" + name +
                                  " - removed, since it is not complete"),
            std::string::npos)
      << run.Transcript();
  EXPECT_FALSE(run.dir.Exists("tape.t64"));
}

// An entry that cannot be written whole leaves the image as it was, byte for byte: no directory
// entry that points nowhere, no bytes that no entry points at. Where the failed write had reached
// the directory and the disk takes no write at all, the image cannot be mended, and the line says
// so.
TEST(T64Output, AnEntryThatCannotBeWrittenLeavesTheImageAsItWas) {
  struct Case {
    const char* label;
    std::uint64_t fits;
    const char* undone;
  };
  // The data is written before the directory. With 3 or 6 bytes left the directory has not been
  // touched, and cutting off the added data undoes the save. With 6 + 40 the directory is partly
  // changed, and restoring it would take a write that the disk refuses.
  const Case cases[] = {
      {"full in the middle of the data", 3, " - put back as it was before this entry"},
      {"full right after the data", kProgram.size(), " - put back as it was before this entry"},
      {"full inside the directory", kProgram.size() + 40,
       " - could not be put back as it was (I/O error 39)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    NewImage(run);
    // A first entry of 300 bytes gives the image something to lose, and brings it to 1324 bytes.
    ReadBlock(run, Bytes(300, 0x11));
    run.Do([&] { reader::SaveBlock(run.r); });
    const Bytes before = run.dir.Read("tape.t64");
    ASSERT_EQ(before.size(), 1024u + 300);
    ReadBlock(run, kProgram);
    // Set after the first block is saved, so its bytes do not use up the limit.
    run.sim.pc.Files().FailWritesAfter(c.fits);
    run.Do([&] { reader::SaveBlock(run.r); });

    const std::string name = common::UpperCase(run.dir / "tape.t64");
    EXPECT_EQ(Trimmed(run.sim.Row(run.sim.pc.vga.cursorRow - 1)),
              name + " - cannot be written, disk full (I/O error 39)");
    EXPECT_EQ(LastLine(run), name + c.undone);
    EXPECT_EQ(run.r.exitCode, 1);
    // The count in memory must stay at 1 too, or the next save would skip an entry.
    EXPECT_EQ(run.r.output.t64.header.UsedEntries(), 1);
    const Bytes file = run.dir.Read("tape.t64");
    // The added data is cut off in all three cases, even where the directory could not be
    // restored, because shortening the file needs no write.
    EXPECT_EQ(file.size(), before.size());
    if (std::string(c.undone).find("put back as") == 1) {
      EXPECT_EQ(file, before);
    }
  }
}

// Another tapeget adding to the image when a block is to be saved: the save waits and says so
// once, then reads the directory again, so its entry takes the next number and the end of the
// file as the other run left them. Esc while it waits stops the load with the block unsaved and
// the image as the other left it.
TEST(T64Output, AnEntryWaitsForAnotherRunsEntryAndFollowsIt) {
  struct Case {
    const char* label;
    bool esc;
  };
  // In the first case the other run lets go after two seconds; in the second it never does, and
  // Esc comes after one.
  const Case cases[] = {{"the other run lets go", false}, {"Esc while waiting", true}};
  const Bytes theirs(10, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReaderRun run;
    NewImage(run);
    const std::string path = run.dir / "tape.t64";
    // Its entry 1, written while it holds the image.
    Bytes other = run.dir.Read("tape.t64");
    common::WriteWord(other, common::kT64UsedEntriesOffset, 1);
    // The other run's ten bytes, 0x1000 up to 0x100A, start at 1024, right behind a directory of
    // 30 entries.
    const auto entry = common::MakeT64Entry(1, 1, 0x1000, 0x100A, 1024, "OTHER");
    std::copy(entry.bytes.begin(), entry.bytes.end(), other.begin() + 64);
    // The file grows to 1034 bytes, and that is where this run's data has to start.
    other.insert(other.end(), theirs.begin(), theirs.end());
    const pc::TimerClocks second = pc::kTimerInputClock;
    // The other run's version of the image is written by the callback when the hold ends, after
    // this run has begun to wait. A directory read before the wait would therefore be out of date.
    run.sim.fileLocks.Hold(path, c.esc ? pc::IntervalTimer::kNever : 2 * second,
                           [&] { run.dir.Write("tape.t64", other); });
    if (c.esc) run.sim.KeyAt(second, {pc::kScanEsc, 0x1B, true});
    if (c.esc) run.dir.Write("tape.t64", other);  // its entry is in before the wait ends
    ReadBlock(run, kProgram);

    const int code = run.Do([&] { reader::SaveBlock(run.r); });

    const std::string name = common::UpperCase(path);
    EXPECT_EQ(
        test_support::Count(run.Transcript(), name + " - is in use by another program, waiting\n"),
        1u)
        << run.Transcript();
    // The image must not stay held by this run, whether the save went through or was stopped by
    // Esc.
    EXPECT_FALSE(run.sim.fileLocks.ProgramHolds(path));
    const Bytes file = run.dir.Read("tape.t64");
    const common::T64Directory dir = common::ParseT64Directory(file);
    if (c.esc) {
      EXPECT_EQ(code, pc::kExitError);
      EXPECT_EQ(file, other);
      EXPECT_NE(run.Transcript().find(name + " - still in use by another program, GAME not saved"),
                std::string::npos)
          << run.Transcript();
      EXPECT_NE(run.Transcript().find("Stopped."), std::string::npos);
      // The checks below concern the entry this run adds, and after Esc there is none.
      continue;
    }
    EXPECT_EQ(code, pc::kExitOk);
    ASSERT_EQ(dir.header.UsedEntries(), 2);
    EXPECT_EQ(dir.entries[0].Name().substr(0, 5), "OTHER");
    // 1024 + 10 = 1034: the new data follows the other run's bytes, where the offset known before
    // the wait would have overwritten them.
    EXPECT_EQ(dir.entries[1].DataOffset(), 1024u + theirs.size());
    EXPECT_EQ(Bytes(file.begin() + 1024 + 10, file.end()), kProgram);
    EXPECT_EQ(LastLine(run), "SAVING" + Fill(4) + " " + name + " (2/30)");
  }
}

// An image another run has just made is empty until that run has written its directory, which
// it does holding the image: this run waits for it and takes the image as the other made it.
TEST(T64Output, AnImageAnotherRunIsMakingIsWaitedForAndTakenAsItIs) {
  ReaderRun run;
  ScreenAt(run, 1);
  UseOutput(run, reader::kOutputT64, "tape.t64");
  // Five entries with one used differ from what the dialogue would make by default, so the values
  // checked at the end can only come from the other run's header.
  const auto header = common::MakeT64Header("THEIRS", 5, 1);
  Bytes theirs(header.bytes.begin(), header.bytes.end());
  theirs.resize(64 + 5 * 32 + 20, 0x33);
  // An empty file that nobody holds is refused as not a valid image, so here the hold is what
  // makes this run wait.
  run.dir.Write("tape.t64", {});
  // The finished image appears after one second. No title or number of entries is scripted, as the
  // dialogue for a new image must not start.
  run.sim.fileLocks.Hold(run.dir / "tape.t64", pc::kTimerInputClock,
                         [&] { run.dir.Write("tape.t64", theirs); });

  EXPECT_EQ(run.Do([&] { reader::PrepareOutput(run.r); }), pc::kExitOk) << run.Transcript();

  // PrepareOutput must only read the image: writing a directory of its own would wipe out the
  // other run's entry.
  EXPECT_EQ(run.dir.Read("tape.t64"), theirs);
  EXPECT_EQ(run.r.output.t64.header.DirectorySize(), 5);
  EXPECT_EQ(run.r.output.t64.header.UsedEntries(), 1);
}

}  // namespace
