/*
 * Pins the byte layouts that the tape and sound-file helpers must keep, working on byte arrays in
 * memory alone. The header tests are round trips: a Make function builds a header, bytes are
 * checked at fixed offsets, and the matching Parse function must give the values back. The failure
 * cases shorten or alter a good header in one place, so a wrong result points at that change.
 */
#include "common/cbm_tape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using common::TapHeaderCheck;
using common::WavHeaderCheck;

// The bit is true when the value has an even number of ones, so that value and bit together hold
// an odd number. 0x03 has two ones and gets true, making three; 0xFE already has seven and gets
// false.
TEST(CbmTape, ParityMakesTheOnesOdd) {
  struct Case {
    std::uint8_t value;
    bool parity;
  };
  for (const Case c : {Case{0x00, true}, Case{0x03, true}, Case{0x01, false}, Case{0x80, false},
                       Case{0xFF, true}, Case{0xFE, false}}) {
    EXPECT_EQ(common::ParityBit(c.value), c.parity) << int{c.value};
  }
}

// The low bits count from 9 at index 0 down to 1 at index 8. Bit 7 tells the copies apart: set
// when the flag is false (0x89 to 0x81), clear when it is true (0x09 to 0x01).
TEST(CbmTape, CountdownOfBothCopies) {
  EXPECT_EQ(common::CountdownByte(0, false), 0x89);
  EXPECT_EQ(common::CountdownByte(8, false), 0x81);
  EXPECT_EQ(common::CountdownByte(0, true), 0x09);
  EXPECT_EQ(common::CountdownByte(8, true), 0x01);
}

TEST(CbmTape, HeaderBlockBuildsAndParses) {
  const auto built = common::MakeTapeHeaderBlock(3, 0x0801, 0x1000, "HELLO");
  EXPECT_EQ(built.bytes[0], 3);
  // Addresses are stored low byte first, so 0x0801 becomes 0x01, 0x08.
  EXPECT_EQ(built.bytes[1], 0x01);
  EXPECT_EQ(built.bytes[2], 0x08);
  EXPECT_EQ(built.bytes[3], 0x00);
  EXPECT_EQ(built.bytes[4], 0x10);
  EXPECT_EQ(built.bytes[191], 0x20);
  const auto parsed = common::ParseTapeHeaderBlock(built.bytes);
  EXPECT_EQ(parsed.Type(), 3);
  EXPECT_EQ(parsed.Start(), 0x0801);
  EXPECT_EQ(parsed.End(), 0x1000);
  EXPECT_EQ(parsed.ShownName(), "HELLO           ");
  EXPECT_TRUE(parsed.IsProgram());

  // A name longer than the block is cut at its end; a short input parses as zeros.
  const auto cut = common::MakeTapeHeaderBlock(1, 0, 0, std::string(200, 'A'));
  EXPECT_EQ(cut.bytes[191], 'A');
  const std::vector<std::uint8_t> two = {4, 0x34};
  // The input stops inside the start address: its low byte 0x34 is kept and the absent high byte
  // counts as 0.
  const auto partial = common::ParseTapeHeaderBlock(two);
  EXPECT_EQ(partial.Type(), 4);
  EXPECT_EQ(partial.Start(), 0x34);
  EXPECT_FALSE(partial.IsProgram());
}

TEST(CbmTape, TimingRowsByNumber) {
  ASSERT_NE(common::FindMachineTiming(1), nullptr);
  EXPECT_EQ(common::FindMachineTiming(1)->shortCode, 47);
  EXPECT_EQ(common::FindMachineTiming(4)->longFirst, 1105);
  EXPECT_EQ(common::FindTurboTiming(10)->longCode, 40);
  EXPECT_EQ(common::FindMachineTiming(9), nullptr);
  EXPECT_EQ(common::FindTurboTiming(1), nullptr);
}

TEST(CbmTape, TapHeaderChecks) {
  const auto made = common::MakeTapHeader(1, common::kTapPlatformC16, 0, 1234);
  const auto whole = common::ParseTapHeader(made);
  EXPECT_EQ(whole.check, TapHeaderCheck::Valid);
  EXPECT_EQ(whole.version, 1);
  EXPECT_EQ(whole.platform, common::kTapPlatformC16);
  EXPECT_EQ(whole.length, 1234u);
  auto patched = made;
  // The argument is the size of the whole file; the 20 header bytes are taken off before it is
  // stored, so 520 gives a length of 500.
  common::PatchTapLength(patched, 20 + 500);
  EXPECT_EQ(common::ParseTapHeader(patched).length, 500u);

  const std::vector<std::uint8_t> signatureOnly(made.begin(), made.begin() + 12);
  EXPECT_EQ(common::ParseTapHeader(signatureOnly).check, TapHeaderCheck::TooShort);
  const std::vector<std::uint8_t> nineteen(made.begin(), made.begin() + 19);
  EXPECT_EQ(common::ParseTapHeader(nineteen).check, TapHeaderCheck::TooShort);
  std::vector<std::uint8_t> wrong(made.begin(), made.end());
  wrong[3] = 'X';
  EXPECT_EQ(common::ParseTapHeader(wrong).check, TapHeaderCheck::NotTap);
  // TooShort needs a matching signature in front, as the 12 and 19 byte inputs have. An empty
  // input has none, so it is NotTap.
  EXPECT_EQ(common::ParseTapHeader({}).check, TapHeaderCheck::NotTap);

  // The C16/+4's own signature: the same format, for the C16/+4 unless the platform byte names
  // another machine.
  struct Row {
    std::uint8_t platform, read;
  } rows[] = {{common::kTapPlatformC64, common::kTapPlatformC16},
              {common::kTapPlatformC16, common::kTapPlatformC16},
              {common::kTapPlatformVic20, common::kTapPlatformVic20}};
  for (const Row& row : rows) {
    auto c16 = common::MakeTapHeader(2, row.platform);
    // Only the 12 signature bytes are replaced; version 2 and the row's platform byte stay as
    // built.
    std::copy_n(common::kTapSignatureC16.begin(), 12, c16.begin());
    const auto header = common::ParseTapHeader(c16);
    EXPECT_EQ(header.check, TapHeaderCheck::Valid);
    EXPECT_EQ(header.version, 2);
    EXPECT_EQ(header.platform, row.read) << int{row.platform};
  }
}

TEST(CbmTape, WavHeaderAsWrittenAndAsChecked) {
  auto header = common::MakeWavHeader();
  // The bytes tapeout has always written: a fixed PCM mono 8-bit 44100 Hz header.
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
      ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x44, 0xAC,
      0,   0,   1,   0,   8,  0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()), expected);
  const auto parsed = common::ParseWavHeader(header);
  EXPECT_EQ(parsed.check, WavHeaderCheck::Valid);
  EXPECT_EQ(parsed.sampleRate, 44100u);

  // Both sizes come from the file size: 1044 - 8 = 1036 for the RIFF chunk and 1044 - 44 = 1000
  // for the data.
  common::PatchWavSizes(header, 1044);
  EXPECT_EQ(header[4] | header[5] << 8, 1036);
  EXPECT_EQ(header[40] | header[41] << 8, 1000);

  auto stereo = common::MakeWavHeader();
  stereo[22] = 2;
  EXPECT_EQ(common::ParseWavHeader(stereo).check, WavHeaderCheck::NotMono8Bit);
  auto sixteen = common::MakeWavHeader();
  // Byte 32 is the block size. Two bytes per sample frame must be refused even though the bits
  // field at 34 still says 8.
  sixteen[32] = 2;
  EXPECT_EQ(common::ParseWavHeader(sixteen).check, WavHeaderCheck::NotMono8Bit);
  auto notWav = common::MakeWavHeader();
  notWav[8] = 'X';
  EXPECT_EQ(common::ParseWavHeader(notWav).check, WavHeaderCheck::NotWav);
  EXPECT_EQ(common::ParseWavHeader(common::MakeWavHeader(96000)).sampleRate, 96000u);
}

}  // namespace
