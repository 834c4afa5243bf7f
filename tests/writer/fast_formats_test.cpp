/*
 * Runs whole transfers of the fast tape formats into a TAP file on a simulated PC and compares the
 * result with a tape that tape_expectation builds from the same program and loader blocks. That
 * expected tape also names positions, its marks, at which the written pulse codes are decoded back
 * into bytes to look at headers, loader and checksum. An EncoderRun has to be configured and
 * loaded before it runs. Its folder is named after the process and the test, so two alive at once
 * in one test would share out.tap; block and loop scopes keep them apart.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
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

// The caller owns the run because it may still need the pulse codes, the screen rows or the clock
// afterwards. A wrong exit code is recorded without stopping the test.
std::vector<std::uint8_t> RunToFile(Encoding e, const ProgramFixture& p, EncoderRun& run) {
  run.Configure(e);
  run.Load(p);
  EXPECT_EQ(run.Run(), pc::kExitOk);
  return run.File();
}

// The constant 6502 blocks went in by hand; a fingerprint of each catches a slipped byte.
TEST(LoaderCode, BlocksAreStoredByteForByte) {
  struct Row {
    const char* label;
    std::span<const std::uint8_t> bytes;
    std::size_t size;
    std::uint32_t crc;
  };
  const Row rows[] = {
      {"fast save loader", writer::kFastSaveLoader, 93, 0xE52E562B},
      {"C64 turbo loader", writer::kTurboLoaderC64, 171, 0x545751BF},
      {"C64 stub", writer::kTurboStubC64, 16, 0xEF721F5A},
      {"VIC20 turbo loader", writer::kTurboLoaderVic20, 171, 0xD8A4E8F5},
      {"VIC20 stub", writer::kTurboStubVic20, 16, 0xB1C99C70},
  };
  for (const Row& r : rows) {
    // The length is compared apart from the CRC, so a dropped or doubled byte shows up as a size
    // and not just as a different fingerprint.
    EXPECT_EQ(r.bytes.size(), r.size) << r.label;
    EXPECT_EQ(crc32(0, r.bytes.data(), static_cast<uInt>(r.bytes.size())), r.crc) << r.label;
  }
}

TEST(FastGolden, TapFilesMatchTheFormatRules) {
  {
    SCOPED_TRACE("FAST SAVE 64");
    EncoderRun run;
    const auto file = RunToFile(Encoding::FastSave64, kSmallProgram, run);
    ExpectSameBytes(
        file,
        tape_expectation::FastSave64Transfer(kSmallProgram, writer::kFastSaveLoader).TapFile());
  }
  {
    SCOPED_TRACE("TURBO TAPE 64");
    EncoderRun run;
    const auto file = RunToFile(Encoding::TurboTape64, kSmallProgram, run);
    ExpectSameBytes(file, tape_expectation::TurboTransfer(
                              false, kSmallProgram, writer::kTurboLoaderC64, writer::kTurboStubC64)
                              .TapFile());
  }
  {
    SCOPED_TRACE("TURBO TAPE VIC");
    EncoderRun run;
    const auto file = RunToFile(Encoding::TurboTapeVic, kSmallProgram, run);
    ExpectSameBytes(file,
                    tape_expectation::TurboTransfer(true, kSmallProgram, writer::kTurboLoaderVic20,
                                                    writer::kTurboStubVic20, true)
                        .TapFile(tape_expectation::kVic20Tap));
  }
}

// The layout of a TURBO TAPE 64 file told in literal codes.
TEST(TurboTape64, FileLayout) {
  EncoderRun run;
  const auto file = RunToFile(Encoding::TurboTape64, kSmallProgram, run);
  const auto codes = run.Codes();
  // Counts how many codes equal to the given one follow each other from a position, stopping at
  // the end of the data; 0 means another code is there.
  auto runOf = [&](std::size_t at, std::uint8_t code) {
    std::size_t n = 0;
    while (at + n < codes.size() && codes[at + n] == code) ++n;
    return n;
  };
  // 40 bytes are the 20-byte header plus the 20-byte trailer. Stopping here keeps the iterators
  // below inside the file.
  ASSERT_GT(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 12), "C64-TAPE-RAW");
  EXPECT_EQ(runOf(0, 47), 27136u);
  // Header pair: leader, then countdown 9 + 193 bytes, gap 79, countdown 9 + 193, trailer 80.
  const std::size_t firstPause = 27136 + (9 + 193) * 20 + 2 + 79 + (9 + 193) * 20 + 2 + 80;
  // A standard byte takes 20 pulses, so each 202-byte copy is 4040 codes plus 2 closing ones, and
  // the first pause starts at code 35379.
  EXPECT_EQ(runOf(firstPause, 0), 17u);
  EXPECT_EQ(runOf(firstPause + 17, 47), 5376u);
  const std::size_t secondPause = firstPause + 17 + 5376 + 2 * (9 + 17) * 20 + 2 * 2 + 79 + 80;
  // The second pair carries the 16 stub bytes and one more, hence 9 + 17. The sum comes to 35379 +
  // 17 + 5376 + 1040 + 4 + 79 + 80 = 41975.
  EXPECT_EQ(runOf(secondPause, 0), 17u);
  std::size_t at = secondPause + 17;
  // One single code comes before the pilot; without stepping over it every group of eight below
  // would be read one code out of phase.
  EXPECT_EQ(codes[at++], 25);
  const std::vector<std::uint8_t> pilotByte = {25, 40, 25, 25, 25, 25, 25, 25};
  for (int i = 0; i < 256; ++i, at += 8) {
    ASSERT_EQ(std::vector<std::uint8_t>(codes.begin() + at, codes.begin() + at + 8), pilotByte)
        << "pilot byte " << i;
  }
  // Sync, addresses, data and checksum, all turbo codes; then the trailer and the 20 zeros.
  const std::size_t body = (9 + 4 + kSmallProgram.bytes.size() + 1) * 8;
  // For the six program bytes the body is (9 + 4 + 6 + 1) * 8 = 160 codes.
  for (std::size_t i = at; i < at + body; ++i) ASSERT_TRUE(codes[i] == 25 || codes[i] == 40) << i;
  EXPECT_EQ(std::vector<std::uint8_t>(codes.begin() + at + body, codes.end()),
            (std::vector<std::uint8_t>{25, 40, 40, 25, 25, 25}));
  // Read from the file itself, since Codes() has already cut the trailer off.
  EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 20, file.end()), std::vector<std::uint8_t>(20));
}

// The 192 header bytes are 5 for type and addresses, 16 for the name and 171 for the loader, so a
// name of any other length would shift the loader.
TEST(TurboHeader, NameTakesSixteenBytesThenTheLoader) {
  struct Row {
    const char* label;
    std::string name;
    std::string sent;
  };
  const Row rows[] = {
      {"empty", "", std::string(16, ' ')},
      {"short", "HELLO", "HELLO           "},
      {"cut", "A NAME OF TWENTY CHS", "A NAME OF TWENTY"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const ProgramFixture p{0x0801, {0x01}, r.name};
    EncoderRun run;
    RunToFile(Encoding::TurboTape64, p, run);
    const auto tape =
        tape_expectation::TurboTransfer(false, p, writer::kTurboLoaderC64, writer::kTurboStubC64);
    const auto sent = tape_expectation::DecodeBytes(run.Codes(), tape.Mark("header"), 192,
                                                    tape_expectation::kC64Codes);
    ASSERT_TRUE(sent.has_value());
    // Type 3 is sent although Configure leaves HeaderFileType at 1 for this save type. The
    // addresses, low byte first, are $032C to $033C, which is exactly the 16 stub bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(sent->begin(), sent->begin() + 5),
              (std::vector<std::uint8_t>{3, 0x2C, 0x03, 0x3C, 0x03}));
    EXPECT_EQ(std::string(sent->begin() + 5, sent->begin() + 21), r.sent);
    EXPECT_TRUE(std::equal(sent->begin() + 21, sent->end(), writer::kTurboLoaderC64.begin()));
  }
}

// Addresses, data and the additive checksum as the turbo loader reads them.
TEST(TurboBlock, AddressesDataAndChecksum) {
  struct Row {
    const char* label;
    ProgramFixture program;
    std::vector<std::uint8_t> sent;  // start, end, data, checksum
  };
  const std::vector<Row> rows = {
      {"load address only", {0x1001, {}, "E"}, {0x01, 0x10, 0x01, 0x10, 0x00}},
      {"sum wraps", {0x1001, {0xFF, 0x02}, "S"}, {0x01, 0x10, 0x03, 0x10, 0xFF, 0x02, 0x01}},
  };
  // The empty program ends where it starts and has checksum 0, so the addresses are not part of
  // the sum. In the other row 0xFF + 0x02 = 0x101 keeps only 0x01, where an exclusive-or would
  // give 0xFD.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EncoderRun run;
    RunToFile(Encoding::TurboTape64, r.program, run);
    const auto tape = tape_expectation::TurboTransfer(false, r.program, writer::kTurboLoaderC64,
                                                      writer::kTurboStubC64);
    const auto codes = run.Codes();
    EXPECT_EQ(codes.size(), tape.Size());
    EXPECT_EQ(tape_expectation::DecodeTurboBytes(codes, tape.Mark("turbo addresses"), r.sent.size(),
                                                 tape_expectation::kC64Codes),
              r.sent);
  }
}

// The loader watches the program's last byte arrive at end - 1; it must follow the end address
// the program's header carries, also after the start address was moved in the dialogue.
TEST(FastSave64, LoaderPatchFollowsTheEndAddressAndLastByte) {
  struct Row {
    const char* label;
    std::uint16_t move;
    std::vector<std::uint8_t> bytes;
    // offsets 31, 33, 34, 52, 53, 59, 66, 74
    std::vector<std::uint8_t> patched;
  };
  const std::vector<Row> rows = {
      {"as loaded", 0, {0x11, 0x22, 0x60}, {0x9F, 0x03, 0x08, 0x03, 0x08, 0x60, 0x04, 0x08}},
      {"start moved by 0x0100",
       0x0100,
       {0x11, 0x22, 0x60},
       {0x9F, 0x03, 0x09, 0x03, 0x09, 0x60, 0x04, 0x09}},
      {"last byte 0x00", 0, {0x11, 0x00}, {0xFF, 0x02, 0x08, 0x02, 0x08, 0x00, 0x03, 0x08}},
  };
  // Three bytes at $0801 end at $0804, one past the last. Offsets 33/34 and 52/53 then hold $0803,
  // 66 and 74 the low and high byte of $0804, 59 the last byte 0x60 and 31 its complement 0x9F.
  const std::size_t offsets[] = {31, 33, 34, 52, 53, 59, 66, 74};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const ProgramFixture p{0x0801, r.bytes, "FAST"};
    EncoderRun run;
    run.Configure(Encoding::FastSave64);
    run.Load(p);
    // The dialogue moves both addresses and leaves the load-address slot alone.
    run.w.image.StartAddress = static_cast<std::uint16_t>(run.w.image.StartAddress + r.move);
    run.w.image.EndAddress = static_cast<std::uint16_t>(run.w.image.EndAddress + r.move);
    ASSERT_EQ(run.Run(), pc::kExitOk);
    // Built from the program before the move, so only its marks are used, not its address bytes.
    const auto tape = tape_expectation::FastSave64Transfer(p, writer::kFastSaveLoader);
    const auto codes = run.Codes();
    const auto loader =
        tape_expectation::DecodeBytes(codes, tape.Mark("loader"), 93, tape_expectation::kC64Codes);
    ASSERT_TRUE(loader.has_value());
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ((*loader)[offsets[i]], r.patched[i]) << "offset " << offsets[i];
    }
    // The other 85 bytes must match the constant block, which catches a patch written to a wrong
    // offset.
    for (std::size_t i = 0; i < 93; ++i) {
      if (std::find(std::begin(offsets), std::end(offsets), i) != std::end(offsets)) continue;
      EXPECT_EQ((*loader)[i], writer::kFastSaveLoader[i]) << "offset " << i;
    }
    const auto header =
        tape_expectation::DecodeBytes(codes, tape.Mark("header"), 5, tape_expectation::kC64Codes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ((*header)[3], r.patched[6]);
    EXPECT_EQ((*header)[4], r.patched[7]);
  }
}

TEST(Progress, RowsAfterTheFastFormats) {
  {
    SCOPED_TRACE("FAST SAVE 64");
    EncoderRun run;
    RunToFile(Encoding::FastSave64, kSmallProgram, run);
    EXPECT_EQ(run.sim.Row(5).substr(0, 10), "HEADER 2/2");
    EXPECT_EQ(run.sim.Row(6).substr(0, 15), "LOADER CODE 2/2");
    // The program has a header pair of its own after the loader, hence a second HEADER row.
    EXPECT_EQ(run.sim.Row(8).substr(0, 10), "HEADER 2/2");
    EXPECT_EQ(run.sim.Row(9).substr(0, 15), "PROGRAM 1/1: 0 ");
  }
  SCOPED_TRACE("TURBO TAPE 64");
  EncoderRun run;
  RunToFile(Encoding::TurboTape64, kSmallProgram, run);
  EXPECT_EQ(run.sim.Row(5).substr(0, 10), "HEADER 2/2");
  EXPECT_EQ(run.sim.Row(6).substr(0, 15), "LOADER CODE 2/2");
  // The turbo block has no progress line: the report follows the loader's row.
  EXPECT_EQ(run.sim.Row(8).substr(0, 15), "Saving OUT.TAP ");
}

// A turbo byte looks for Esc before its eight pulses, like a standard byte.
TEST(Escape, StopsDuringTheTurboBlock) {
  ProgramFixture p{0x0801, std::vector<std::uint8_t>(8000), "LONG"};
  for (std::size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<std::uint8_t>(i * 13);
  pc::TimerClocks whole = 0;
  {
    EncoderRun full;
    RunToFile(Encoding::TurboTape64, p, full);
    // The undisturbed run measures the transfer's length in timer clocks, so that the key can be
    // placed relative to it.
    whole = full.sim.now;
  }
  EncoderRun run;
  run.Configure(Encoding::TurboTape64);
  run.Load(p);
  // 8000 bytes make 64000 turbo codes, so nine tenths of the time falls well inside the turbo
  // block. The key must be queued before Run.
  run.sim.KeyAt(whole * 9 / 10, {pc::kScanEsc, 27, true});
  EXPECT_EQ(run.Run(), pc::kExitOk);
  const auto tape =
      tape_expectation::TurboTransfer(false, p, writer::kTurboLoaderC64, writer::kTurboStubC64);
  const auto codes = run.Codes();
  ASSERT_GT(codes.size(), tape.Mark("turbo addresses"));
  // Both bounds matter: the stop must come after the block began and before the tape was complete.
  // The upper one also keeps the comparison below within the expected codes.
  ASSERT_LT(codes.size(), tape.Size());
  EXPECT_TRUE(std::equal(codes.begin(), codes.end(), tape.Codes().begin()));
  const auto& points = tape.EscPoints();
  // The file may end just at a point where Esc is looked for, never in the middle of a byte's
  // pulses. The binary search relies on these points being in ascending order.
  EXPECT_TRUE(std::binary_search(points.begin(), points.end(), codes.size()));
}

}  // namespace
