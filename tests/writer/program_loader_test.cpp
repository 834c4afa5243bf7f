/*
 * Runs the program loader on small PRG, P00 and T64 files written to a temporary folder and
 * compares what it leaves behind with hand-set values. A Rig pairs one path and input kind with a
 * simulated PC; the loader call goes through its Run, which hands back the exit code. The tests
 * then read the loaded program from rig.w.image, and the screen text, beeps and open files from
 * rig.sim. PRG and P00 files are placed by LoadProgramFile alone. A T64 entry needs OpenT64Image
 * first, on the same Rig, before it can be read, judged or loaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_fixtures.h"
#include "writer/writer.h"

namespace {

using fixtures::Bytes;
using fixtures::P00;
using fixtures::Prg;
using fixtures::Rig;
using fixtures::T64;
using fixtures::T64Item;
using fixtures::TempDir;

// Yields 1, 8, 15 and so on, modulo 256. Since 7 is odd the values repeat only after 256 bytes, so
// data placed a byte or two off does not compare equal.
Bytes Counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

// A stop message stands after an empty line and is followed by a beep and exit code 1.
void ExpectStop(Rig& rig, int code, const std::string& message, const char* label) {
  EXPECT_EQ(code, pc::kExitError) << label;
  // The newlines on both sides make the message fill its line: extra text before or after it fails
  // the check.
  EXPECT_NE(rig.sim.transcript.find("\n" + message + "\n"), std::string::npos)
      << label << ": " << rig.sim.transcript;
  // Beeps add up over a Rig's life, so the Rig passed in must not have beeped before the call
  // under test.
  EXPECT_EQ(rig.sim.bells, 1) << label;
}

TEST(LoadProgramFile, PlacesThePrgPartAndItsAddresses) {
  struct Case {
    const char* label;
    const char* file;
    // Handed to the Rig directly, so a case sets how the file is treated apart from its extension.
    std::uint8_t kind;
    Bytes contents;
    std::uint16_t start, end;
    // Counts the two load address bytes too, so end = start + byteCount - 2: three bytes at $C000
    // end at $C001, one past the last program byte.
    std::size_t byteCount;
    std::string tapeName;
  };
  // With the two address bytes this makes 65534, the largest size accepted. The end is 2049 +
  // 65532 = 67581, which wraps in 16 bits to 2045 ($07FD).
  const Bytes big = Counting(65532);
  const Case cases[] = {
      {"PRG of 2 bytes: empty program", "two.prg", writer::kInputPrg, Prg(0x0801, {}), 0x0801,
       0x0801, 2, ""},
      {"PRG of 3 bytes", "three.prg", writer::kInputPrg, Prg(0xC000, {0xEA}), 0xC000, 0xC001, 3,
       ""},
      {"largest PRG, end wraps", "big.prg", writer::kInputPrg, Prg(0x0801, big), 0x0801,
       static_cast<std::uint16_t>(0x0801 + 65532), 65534, ""},
      {"other extension loads as PRG", "game.dat", writer::kInputOther, Prg(0x1001, {1, 2}), 0x1001,
       0x1003, 4, ""},
      {"P00, full name", "game.p00", writer::kInputP00,
       P00("ABCDEFGHIJKLMNOP", Prg(0x0801, {9, 8, 7})), 0x0801, 0x0804, 5, "ABCDEFGHIJKLMNOP"},
      {"P00, name kept as stored", "lower.p05", writer::kInputP00,
       P00("hello\x93", Prg(0x0801, {1})), 0x0801, 0x0802, 3, "hello\x93"},
      {"P00, empty name", "anon.p00", writer::kInputP00, P00("", Prg(0x2000, {5, 6})), 0x2000,
       0x2002, 4, ""},
      // Other tools pad with shifted spaces; they are padding like blanks, not part of the name.
      {"P00, shifted-space padding", "pad.p00", writer::kInputP00,
       P00("GAME" + std::string(12, '\xA0'), Prg(0x0801, {1})), 0x0801, 0x0802, 3,
       "GAME" + std::string(12, ' ')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Rig rig(dir.Write(c.file, c.contents), c.kind);
    // Starting from an empty name shows that a PRG load puts none there, and that the P00 names
    // come from the file.
    rig.w.image.TapeName = "";
    ASSERT_EQ(rig.Run([&] { writer::LoadProgramFile(rig.w); }), pc::kExitOk) << c.label;
    const writer::ProgramImage& img = rig.w.image;
    EXPECT_EQ(img.StartAddress, c.start) << c.label;
    EXPECT_EQ(img.EndAddress, c.end) << c.label;
    EXPECT_EQ(img.ByteCount, c.byteCount) << c.label;
    EXPECT_EQ(img.TapeName, c.tapeName) << c.label;
    // A P00 file carries a 26-byte header before its PRG part; the header must not reach the
    // buffer.
    const std::size_t prgAt = c.kind == writer::kInputP00 ? 26 : 0;
    // The buffer starts with the load address, so the program's own bytes begin at index 2.
    const Bytes placed(img.ProgramBuffer.begin(), img.ProgramBuffer.begin() + img.ByteCount);
    EXPECT_EQ(placed, Bytes(c.contents.begin() + prgAt, c.contents.end())) << c.label;
    // For the two-byte PRG no program byte exists, and the last byte is the second address byte,
    // $08.
    EXPECT_EQ(img.LastByte, c.contents.back()) << c.label;
    EXPECT_EQ(rig.sim.bells, 0) << c.label;
    EXPECT_EQ(rig.sim.pc.Files().OpenCount(), 0u) << c.label;
  }
}

TEST(LoadProgramFile, OpensTheNameAsTypedAndShowsItUpperCased) {
  TempDir dir;
  Rig rig(dir.Write("MiXed.prg", Prg(0x0801, {1})), writer::kInputPrg);
  EXPECT_EQ(rig.Run([&] { writer::LoadProgramFile(rig.w); }), pc::kExitOk);
  EXPECT_EQ(rig.w.image.ByteCount, 3);

  // Differs from the file on disk in case alone, which must be enough for it not to be found. A
  // new Rig keeps the beep count and transcript apart from the successful load above.
  Rig missing(dir.Path("mixed.PRG"), writer::kInputPrg);
  ExpectStop(missing, missing.Run([&] { writer::LoadProgramFile(missing.w); }),
             "File not found - MIXED.PRG", "other spelling");

  // The name exists exactly as typed, yet a folder has to give the same message as a missing file.
  std::filesystem::create_directory(dir.Path("folder.prg"));
  Rig folder(dir.Path("folder.prg"), writer::kInputPrg);
  ExpectStop(folder, folder.Run([&] { writer::LoadProgramFile(folder.w); }),
             "File not found - FOLDER.PRG", "a folder");
}

TEST(LoadProgramFile, RefusesWhatItCannotLoad) {
  struct Case {
    const char* label;
    const char* file;
    std::uint8_t kind;
    // An empty Bytes value is different: that file exists with no content and gets the "too short"
    // message.
    std::optional<Bytes> contents;  // nothing: the file is missing
    std::string message;
  };
  Bytes badP00 = P00("X", Prg(0x0801, {1}));
  // Changes one letter's case in the signature, so the comparison has to be case-sensitive.
  badP00[3] = 'f';
  // The size cases sit just outside the accepted range of 2 to 65534 bytes. For a P00 the limit
  // applies to the part behind the header, not to the whole file.
  const Case cases[] = {
      {"missing", "gone.prg", writer::kInputPrg, std::nullopt, "File not found - GONE.PRG"},
      {"missing T64", "gone.t64", writer::kInputT64, std::nullopt, "File not found - GONE.T64"},
      {"P00 signature", "bad.p00", writer::kInputP00, badP00, "BAD.P00  is not a valid P00 file"},
      {"P00 shorter than 7 bytes", "tiny.p03", writer::kInputP00, Bytes{'C', '6', '4'},
       "TINY.P03  is not a valid P00 file"},
      {"PRG part of 65535 bytes", "huge.prg", writer::kInputPrg, Counting(65535),
       "Sorry but HUGE.PRG is too big."},
      {"P00 with 65535 bytes behind its header", "huge.p00", writer::kInputP00,
       P00("HUGE", Counting(65535)), "Sorry but HUGE.P00 is too big."},
      {"PRG of 1 byte", "one.prg", writer::kInputPrg, Bytes{0x01},
       "Sorry but ONE.PRG is too short to hold a load address."},
      {"empty PRG", "empty.prg", writer::kInputOther, Bytes{},
       "Sorry but EMPTY.PRG is too short to hold a load address."},
      {"P00 header alone", "head.p00", writer::kInputP00, P00("HEAD", {}),
       "Sorry but HEAD.P00 is too short to hold a load address."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.contents ? dir.Write(c.file, *c.contents) : dir.Path(c.file);
    Rig rig(path, c.kind);
    ExpectStop(rig, rig.Run([&] { writer::LoadProgramFile(rig.w); }), c.message, c.label);
    // A refusal part-way through a file must close it as well.
    EXPECT_EQ(rig.sim.pc.Files().OpenCount(), 0u) << c.label;
  }
}

// Two bytes are no valid T64, yet the call succeeds and places nothing: the signature is checked
// later, by OpenT64Image.
TEST(LoadProgramFile, OnlyOpensAT64Image) {
  TempDir dir;
  Rig rig(dir.Write("any.t64", Bytes{'n', 'o'}), writer::kInputT64);
  EXPECT_EQ(rig.Run([&] { writer::LoadProgramFile(rig.w); }), pc::kExitOk);
  EXPECT_EQ(rig.w.image.ByteCount, 0);
  EXPECT_EQ(rig.sim.pc.Files().OpenCount(), 0u);
}

TEST(OpenT64Image, CountsTheEntriesOffered) {
  struct Case {
    const char* label;
    std::uint16_t directorySize, used;
    int offered;
    bool warned;
  };
  // The offer is the low byte of the used count, capped at 99: $0103 gives 3, while 120 gives 99
  // and a warning.
  const Case cases[] = {
      {"5 of 30", 30, 5, 5, false},
      {"99 of 99", 99, 99, 99, false},
      {"120 of 120", 120, 120, 99, true},
      {"low byte of used entries", 30, 0x0103, 3, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Builds as many items as can be offered, so 120 used entries come with 99 real ones.
    std::vector<T64Item> items(std::min<int>(c.used & 0xFF, 99), T64Item{.data = {1}});
    Rig rig(dir.Write("tape.t64", T64(items, c.directorySize, c.used)), writer::kInputT64);
    int offered = 0;
    ASSERT_EQ(rig.Run([&] { offered = writer::OpenT64Image(rig.w); }), pc::kExitOk) << c.label;
    EXPECT_EQ(offered, c.offered) << c.label;
    // Compares presence with the expectation, so a warning that appears without cause fails too.
    EXPECT_EQ(rig.sim.transcript.find("\nSorry, only 1 - 99 entries are supported\n") !=
                  std::string::npos,
              c.warned)
        << c.label;
    // The warning beeps like a stop message, but the run goes on and ends with kExitOk.
    EXPECT_EQ(rig.sim.bells, c.warned ? 1 : 0) << c.label;
  }
}

TEST(OpenT64Image, RefusesBadAndEmptyImages) {
  struct Case {
    const char* label;
    Bytes contents;
    std::string message;
  };
  Bytes badSignature = T64({T64Item{.data = {1}}}, 1, 1);
  badSignature[2] = '5';
  Bytes otherTool = T64({T64Item{.data = {1}}}, 1, 1);
  otherTool[3] = '!';  // accepted: only "C64" is compared
  // 256 used entries count as empty because the low byte of 256 is 0.
  const Case cases[] = {
      {"signature", badSignature, "TAPE.T64 - is not a valid T64 image file"},
      {"2 bytes", Bytes{'C', '6'}, "TAPE.T64 - is not a valid T64 image file"},
      {"no used entry", T64({}, 30, 0), "TAPE.T64 - is empty !"},
      {"256 used entries", T64({}, 30, 256), "TAPE.T64 - is empty !"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Rig rig(dir.Write("tape.t64", c.contents), writer::kInputT64);
    ExpectStop(rig, rig.Run([&] { writer::OpenT64Image(rig.w); }), c.message, c.label);
  }
  // Stands outside the table because this image must open, while the loop expects a stop.
  TempDir dir;
  Rig rig(dir.Write("tape.t64", otherTool), writer::kInputT64);
  EXPECT_EQ(rig.Run([&] { writer::OpenT64Image(rig.w); }), pc::kExitOk);
}

TEST(T64Directory, ReadsOnlyTheEntriesTheDirectorySizeNames) {
  TempDir dir;
  // Directory size 256 reads as 0: the used entries are offered but every slot is empty, so none
  // can be loaded.
  Bytes image = T64({T64Item{.data = {1, 2}}, T64Item{.data = {3}}}, 2, 2);
  // Bytes 34 and 35 hold the directory size, low byte first: 0 + 1 * 256 = 256. The used count
  // stays 2.
  image[34] = 0, image[35] = 1;
  Rig rig(dir.Write("tape.t64", image), writer::kInputT64);
  int offered = 0;
  ASSERT_EQ(rig.Run([&] { offered = writer::OpenT64Image(rig.w); }), pc::kExitOk);
  EXPECT_EQ(offered, 2);
  // Entry numbers start at 1. An offset of 0 marks the slot as empty, and the refusal rests on
  // that offset being below 2, the room needed for the two bytes loaded ahead of the data.
  EXPECT_EQ(writer::ReadT64Entry(rig.w, 1).dataOffset, 0u);
  EXPECT_EQ(writer::T64EntryRefusal(rig.w, 1), "its data offset is below 2");
}

TEST(LoadT64Entry, PlacesTheEntryBehindTheTwoBytesBeforeIt) {
  TempDir dir;
  // The second entry's data follows the first's directly, so the two bytes before it are $B and
  // $C.
  const Bytes image = T64({T64Item{.start = 0x0801, .data = {0xA, 0xB, 0xC}, .name = "FIRST"},
                           T64Item{.start = 0xC000, .data = {0xD, 0xE}, .name = "SECOND   "}},
                          5, 2);
  Rig rig(dir.Write("tape.t64", image), writer::kInputT64);
  ASSERT_EQ(rig.Run([&] {
    writer::OpenT64Image(rig.w);
    writer::LoadT64Entry(rig.w, 2);
  }),
            pc::kExitOk);
  const writer::ProgramImage& img = rig.w.image;
  EXPECT_EQ(img.TapeName, "SECOND" + std::string(10, ' '));  // trailing blanks kept
  // Comes from the directory entry; the first two buffer bytes are not an address here. The end is
  // $C000 + 4 - 2 = $C002.
  EXPECT_EQ(img.StartAddress, 0xC000);
  EXPECT_EQ(img.EndAddress, 0xC002);
  EXPECT_EQ(img.ByteCount, 4);
  EXPECT_EQ(img.LastByte, 0xE);
  // The slot holds the last two bytes of the first entry; the program's bytes follow.
  EXPECT_EQ(Bytes(img.ProgramBuffer.begin(), img.ProgramBuffer.begin() + 4),
            (Bytes{0xB, 0xC, 0xD, 0xE}));
  EXPECT_EQ(rig.sim.pc.Files().OpenCount(), 0u);
}

TEST(LoadT64Entry, TrustsTheStoredEndUpToTheImageEnd) {
  struct Case {
    const char* label;
    std::uint16_t start, end;
    std::size_t dataSize;
    std::size_t byteCount;
    std::uint32_t claimed;  // what the note before the last question names; 0: no note
  };
  // A length of 65532 plus the two leading bytes just fills the 65534 allowed. One more is cut
  // back to 65534, and the note then names the full length, end minus start.
  const Case cases[] = {
      // Ten bytes in the image, 4 KiB claimed: END ADDRESS shows the shortened end.
      {"end beyond the image", 0x0801, 0x1801, 10, 12, 4096},
      {"empty program", 0x1000, 0x1000, 0, 2, 0},
      {"length 65532, the most that fits", 0x0000, 0xFFFC, 65532, 65534, 0},
      // In 16 bits the length would wrap to 0 or 1 byte; it is cut to the buffer instead.
      {"length 65533", 0x0000, 0xFFFD, 65533, 65534, 65533},
      {"length 65534", 0x0000, 0xFFFE, 65534, 65534, 65534},
      {"length 65535", 0x0000, 0xFFFF, 65535, 65534, 65535},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Bytes data = Counting(c.dataSize);
    Rig rig(
        dir.Write("tape.t64", T64({T64Item{.start = c.start, .data = data, .end = c.end}}, 1, 1)),
        writer::kInputT64);
    ASSERT_EQ(rig.Run([&] {
      writer::OpenT64Image(rig.w);
      writer::LoadT64Entry(rig.w, 1);
    }),
              pc::kExitOk)
        << c.label;
    const writer::ProgramImage& img = rig.w.image;
    EXPECT_EQ(img.ByteCount, c.byteCount) << c.label;
    // Follows the bytes really loaded, not the stored end: $0801 + 12 - 2 = $080B in the first
    // case, although the entry says $1801.
    EXPECT_EQ(img.EndAddress, static_cast<std::uint16_t>(c.start + c.byteCount - 2)) << c.label;
    EXPECT_EQ(img.LastByte, img.ProgramBuffer[c.byteCount - 1]) << c.label;
    EXPECT_EQ(img.ClaimedBytes, c.claimed) << c.label;
    // The empty program has no data to compare, and byteCount - 3 would wrap below zero. Otherwise
    // data sits two places further on in the buffer: with 12 bytes, the last one is data[9].
    if (c.byteCount > 2) {
      EXPECT_EQ(img.ProgramBuffer[2], data[0]) << c.label;
      EXPECT_EQ(img.LastByte, data[c.byteCount - 3]) << c.label;
    }
  }
}

TEST(LoadT64Entry, RefusesEntriesWithoutSoundBytes) {
  struct Case {
    const char* label;
    T64Item item;
    std::string why;
  };
  // Each item breaks one rule: end not below start, offset at least 2, data inside the image.
  const Case cases[] = {
      {"end below start", T64Item{.start = 0x2000, .data = {1}, .end = 0x1FFF},
       "its end address lies below its start address"},
      {"data offset 1", T64Item{.data = {1}, .dataOffset = 1}, "its data offset is below 2"},
      {"data offset past the end", T64Item{.data = {1}, .dataOffset = 5000},
       "its data lies beyond the end of the image"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Rig rig(dir.Write("tape.t64", T64({c.item}, 1, 1)), writer::kInputT64);
    // The refusal text is asked for before the load, in the same run, so the stop message can be
    // checked to carry the same reason behind the two-digit entry number.
    const int code = rig.Run([&] {
      writer::OpenT64Image(rig.w);
      EXPECT_EQ(writer::T64EntryRefusal(rig.w, 1), c.why) << c.label;
      writer::LoadT64Entry(rig.w, 1);
    });
    ExpectStop(rig, code, "TAPE.T64 - entry 01 cannot be loaded: " + c.why, c.label);
    // A refused entry must leave the image without any loaded bytes.
    EXPECT_EQ(rig.w.image.ByteCount, 0) << c.label;
  }
}

}  // namespace
