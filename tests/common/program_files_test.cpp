/*
 * Pins down the byte layouts of P00 headers and T64 tape images. The P00 tests feed hand-made
 * bytes to the parser, then compare a built header with a byte-for-byte expectation. The T64 tests
 * check signature and directory length on their own, then build a header and two entries, join
 * them into one image and parse that, so building and parsing are held to the same offsets.
 */
#include "common/program_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Copies by iterator, so zeros inside the string survive; a caller must build such a string with
// an explicit length, since a plain literal ends at its first zero.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(P00Layout, NameStopsAtZeroOrAtSixteenBytes) {
  struct Case {
    const char* label;
    std::string name;  // the 16-byte field
    std::string want;
  };
  // Each name fills its 16 bytes exactly, to keep what follows at its offset: GAME\0XY is taken
  // with length 7 and padded with 9 zeros. XY stands behind the zero and must not come back.
  const Case cases[] = {
      {"full field", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"empty", std::string(16, '\0'), ""},
      {"zero-terminated", std::string("GAME\0XY", 7) + std::string(9, '\0'), "GAME"},
      {"petscii kept", "\x93hi\xC1" + std::string(12, '\0'), "\x93hi\xC1"},
  };
  for (const Case& c : cases) {
    // Bytes 24 and 25 set, so a name that runs past its field shows.
    auto raw = Bytes("C64File" + std::string(1, '\0') + c.name + "\x7F\x7F");
    const common::P00Header h = common::ParseP00Header(raw);
    EXPECT_TRUE(h.SignatureValid()) << c.label;
    EXPECT_EQ(h.Name(), c.want) << c.label;
  }
}

TEST(P00Layout, SignatureNeedsAllSevenCharacters) {
  EXPECT_TRUE(common::ParseP00Header(Bytes("C64File")).SignatureValid());
  EXPECT_FALSE(common::ParseP00Header(Bytes("C64Fil")).SignatureValid());  // short file
  EXPECT_FALSE(common::ParseP00Header(Bytes("C64file")).SignatureValid());
  EXPECT_FALSE(common::ParseP00Header({}).SignatureValid());
}

TEST(P00Layout, BuiltHeaderIsTheFixedLayout) {
  const common::P00Header h = common::MakeP00Header("GAME");
  std::vector<std::uint8_t> want = Bytes("C64File");
  // 7 signature bytes, a zero, 16 for the name and 2 more make 26; the name therefore starts at
  // index 8.
  want.resize(26, 0);
  want[8] = 'G', want[9] = 'A', want[10] = 'M', want[11] = 'E';
  EXPECT_EQ(std::vector<std::uint8_t>(h.bytes.begin(), h.bytes.end()), want);
  // A longer name is cut to the field and leaves bytes 24 and 25 alone.
  const common::P00Header cut = common::MakeP00Header(std::string(20, 'X'));
  EXPECT_EQ(cut.Name(), std::string(16, 'X'));
  EXPECT_EQ(cut.bytes[24], 0);
  EXPECT_EQ(cut.bytes[25], 0);
}

TEST(T64Layout, OnlyTheFirstThreeSignatureCharactersCount) {
  struct Case {
    const char* label;
    std::string start;
    bool valid;
  };
  const Case cases[] = {
      {"standard", "C64S tape image file", true},
      {"other tool", "C64 tape image file", true},
      {"just the three", "C64", true},
      {"lower case", "c64S tape image file", false},
      {"two bytes", "C6", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::ParseT64Header(Bytes(c.start)).SignatureValid(), c.valid) << c.label;
  }
}

TEST(T64Layout, DirectoryLengthIsTheLowByteAtMost99) {
  struct Case {
    std::uint16_t word;
    std::size_t length;
  };
  // The length is the low byte capped at 99: 0x0105 gives 5, 256 is 0x0100 and gives 0, 0xFFFF
  // gives 255 and so 99. The stored word reads back uncut.
  const Case cases[] = {{30, 30}, {99, 99}, {120, 99}, {256, 0}, {0x0105, 5}, {0xFFFF, 99}};
  for (const Case& c : cases) {
    common::T64Header h;
    h.SetDirectorySize(c.word);
    EXPECT_EQ(h.DirectorySize(), c.word);
    EXPECT_EQ(h.DirectoryLength(), c.length) << c.word;
  }
}

TEST(T64Layout, BuiltImageParsesBack) {
  const common::T64Header header = common::MakeT64Header("MY TAPE", 3, 2);
  EXPECT_EQ(std::string(header.bytes.begin(), header.bytes.begin() + 32),
            std::string("C64S tape image file") + std::string(12, '\0'));
  EXPECT_EQ(header.Version(), 0x0101);
  EXPECT_EQ(header.Title(), "MY TAPE" + std::string(17, ' '));

  std::vector<std::uint8_t> image(header.bytes.begin(), header.bytes.end());
  const common::T64Entry first = common::MakeT64Entry(1, 0x82, 0x0801, 0x0812, 160, "HELLO");
  const common::T64Entry second = common::MakeT64Entry(3, 0, 0x1000, 0xFFFF, 0x12345678, "");
  image.insert(image.end(), first.bytes.begin(), first.bytes.end());
  // An entry's name starts at byte 16, so 20 bytes keep the fields before it and four name
  // characters. The empty name was filled with blanks, which is why four blanks and then zeros
  // come back.
  image.insert(image.end(), second.bytes.begin(), second.bytes.begin() + 20);  // cut short

  const common::T64Directory dir = common::ParseT64Directory(image);
  EXPECT_EQ(dir.imageSize, image.size());
  EXPECT_EQ(dir.header.UsedEntries(), 2);
  const common::T64Entry& e1 = dir.entries[0];
  EXPECT_EQ(e1.EntryType(), 1);
  EXPECT_EQ(e1.FileType(), 0x82);
  EXPECT_EQ(e1.Start(), 0x0801);
  EXPECT_EQ(e1.End(), 0x0812);
  EXPECT_EQ(e1.DataOffset(), 160u);
  EXPECT_EQ(e1.Name(), "HELLO" + std::string(11, ' '));
  // The entry the image cuts off keeps what it holds; the rest of it, and slot 3, read as zero.
  const common::T64Entry& e2 = dir.entries[1];
  EXPECT_EQ(e2.EntryType(), 3);
  EXPECT_EQ(e2.DataOffset(), 0x12345678u);
  EXPECT_EQ(e2.Name(), std::string(4, ' ') + std::string(12, '\0'));
  EXPECT_EQ(dir.entries[2].bytes, common::T64Entry{}.bytes);
}

}  // namespace
