// Checks against values written down outside the code: the 6502 blocks as printed byte by byte,
// WAV samples worked out by hand from the cosine formula, and a whole run's tape read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "front_end_fixture.h"
#include "tape_expectation.h"
#include "writer/loader_code.h"

namespace {

using frontend_test::Prg;
using frontend_test::TempDir;
using frontend_test::WriterRun;

std::vector<std::uint8_t> Hex(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::uint8_t> bytes;
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& block) {
  return {block.begin(), block.end()};
}

TEST(Oracle, LoaderBlocksAsPrinted) {
  const auto fastSave = Hex(
      "20 8A FF 20 53 E4 A9 93 8D 77 02 A9 83 8D 78 02 A9 02 85 C6 A9 CD 8D 28 03 A9 02 8D 29 03 "
      "A9 F5 8D 4D 6B 4C 83 A4 A5 92 8D 20 D0 A9 00 85 9D A9 06 85 01 AE 4D 6B A9 07 85 01 E0 0A "
      "F0 03 4C ED F6 A9 4E 85 2D 85 2F 85 31 A9 6B 85 2E 85 30 85 32 00 00 00 00 00 00 00 00 8B "
      "E3 A7 02");
  const auto loaderC64 = Hex(
      "AD 11 D0 29 EF 8D 11 D0 20 15 FD C8 84 C0 A9 36 85 01 CA D0 FD 88 D0 FA 78 A9 F8 8D 06 DD "
      "20 E4 03 66 BD A9 02 C5 BD D0 F5 85 7B A0 09 20 D4 03 C9 02 F0 F9 C4 BD D0 E6 20 D4 03 88 "
      "D0 F6 85 AC 20 D4 03 85 AD 20 D4 03 85 AE 20 D4 03 85 AF 84 AB 20 D4 03 91 AC 24 10 18 65 "
      "AB 85 AB 20 DB FC 20 D1 FC 90 EC 20 D4 03 8C A0 02 20 93 FC A5 8B 85 01 58 85 C0 20 AA F5 "
      "86 2D 84 2E A5 BD C5 AB 4C 9A E1 A9 08 85 A3 20 E4 03 66 BD C6 A3 D0 F7 A5 BD 60 A9 10 2C "
      "0D DC F0 FB AD 0D DD 8E 07 DD 48 A9 19 8D 0F DD 68 4A 4A 60 94");
  const auto stubC64 = Hex("2E 03 A5 01 09 30 85 8B D0 1B 00 00 00 00 00 00");
  const auto loaderVic = Hex(
      "20 8A FF C8 84 C0 CA D0 FD 88 D0 FA 78 AD 1B 91 29 3F 8D 1B 91 A9 F8 8D 16 91 20 E1 03 66 "
      "BD A9 02 C5 BD D0 F5 85 7B A0 09 20 D1 03 C9 02 F0 F9 C4 BD D0 E6 20 D1 03 88 D0 F6 85 AC "
      "20 D1 03 85 AD 20 D1 03 85 AE 20 D1 03 85 AF 84 AB 20 D1 03 91 AC 24 10 18 65 AB 85 AB 20 "
      "1B FD 20 11 FD 90 EC 20 D1 03 8C A0 02 20 CF FC A5 FB 8D 1C 91 58 85 C0 20 42 F6 86 2D 84 "
      "2E A5 BD C5 AB 4C 9A E1 A9 08 85 A3 20 E1 03 66 BD C6 A3 D0 F7 A5 BD 60 A9 02 2C 2D 91 F0 "
      "FB AD 1D 91 48 AD 21 91 8E 15 91 68 0A 0A 60 1C 22 20 20 20 20");
  const auto stubVic = Hex("2E 03 AD 1C 91 85 FB 09 0C 8D 1C 91 D0 17 00 00");
  EXPECT_EQ(Bytes(writer::kFastSaveLoader), fastSave);
  EXPECT_EQ(Bytes(writer::kTurboLoaderC64), loaderC64);
  EXPECT_EQ(Bytes(writer::kTurboStubC64), stubC64);
  EXPECT_EQ(Bytes(writer::kTurboLoaderVic20), loaderVic);
  EXPECT_EQ(Bytes(writer::kTurboStubVic20), stubVic);
}

// The first pulse of a WAV transfer is the first leader pulse, a C64 short pulse (code 47, or 42
// at +10): every 11th of its 4 x code virtual samples is written, starting with the 11th.
TEST(Oracle, FirstWavPulseSamplesWorkedOutByHand) {
  struct Case {
    const char* label;
    const char* polarity;
    const char* speed;
    std::vector<std::uint8_t> samples;
  };
  const Case cases[] = {
      {"default polarity",
       "n",
       "0",
       {166, 200, 225, 236, 233, 215, 186, 149, 109, 72, 41, 22, 18, 28, 51, 84, 124}},
      {"inverted",
       "y",
       "0",
       {89, 55, 30, 19, 22, 40, 69, 106, 146, 183, 214, 233, 237, 227, 204, 171, 131}},
      {"speed +10",
       "y",
       "10",
       {85, 48, 25, 19, 31, 60, 100, 144, 186, 218, 236, 235, 216, 183, 140}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("hello.prg", Prg());
    WriterRun run;
    run.sim.Answers({c.polarity, c.speed, "hello", "n", "1", "y"});
    ASSERT_EQ(run.Run({dir / "hello.prg", "-ow", dir / "out.wav"}), pc::kExitOk) << c.label;
    const auto wav = dir.Read("out.wav");
    ASSERT_GT(wav.size(), 44 + c.samples.size()) << c.label;
    const std::vector<std::uint8_t> first(wav.begin() + 44,
                                          wav.begin() + 44 + static_cast<long>(c.samples.size()));
    EXPECT_EQ(first, c.samples) << c.label;
  }
}

// What the dialogue settled on reaches the tape: the header block read back from the TAP file.
TEST(Oracle, DialogueChoicesReachTheTapeHeader) {
  TempDir dir;
  dir.Write("hello.prg", Prg(40));
  WriterRun run;
  // New name, start moved to $1000, save type FIXED ADDRESS.
  run.sim.Answers({"first", "y", "y", "tape name", "y", "n", "y", "$1000", "n", "2", "y"});
  ASSERT_EQ(run.Run({dir / "hello.prg", "-ot", dir / "out.tap"}), pc::kExitOk) << run.Transcript();
  const auto tap = dir.Read("out.tap");
  const std::size_t headerAt = 20 + 27136 + 9 * 20;
  const auto header =
      tape_expectation::DecodeBytes(tap, headerAt, 192, tape_expectation::kC64Codes);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ((*header)[0], 3);  // fixed address
  EXPECT_EQ((*header)[1] | (*header)[2] << 8, 0x1000);
  EXPECT_EQ((*header)[3] | (*header)[4] << 8, 0x1000 + 40);
  EXPECT_EQ(std::string(header->begin() + 5, header->begin() + 14), "TAPE NAME");
  EXPECT_EQ((*header)[14], 0x20);
}

}  // namespace
