// tapeout's tapes as a recording may bring them: faint, offset, drifting in level, noisy, hard
// squares at full scale, the other way up. Each loads back at the nominal speed and with -a, and
// the load screen says when the polarity was found inverted.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "roundtrip_fixture.h"
#include "support/sound_files.h"

namespace {

using roundtrip::Encoding;
using roundtrip::ReadTape;
using roundtrip::TempDir;
using test_support::SoundShape;

constexpr int k16Bit = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int k8Bit = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;

double Decibels(double db) {
  return std::pow(10.0, db / 20);
}

struct Condition {
  const char* label;
  Encoding encoding;
  const char* speed;  // the nominal one
  SoundShape shape;
  int format;
};

const Condition kConditions[] = {
    {"-6 dB", Encoding::C64, "60", {.level = Decibels(-6)}, k16Bit},
    {"-20 dB", Encoding::C64, "60", {.level = Decibels(-20)}, k16Bit},
    {"-30 dB", Encoding::C64, "60", {.level = Decibels(-30)}, k16Bit},
    {"-40 dB", Encoding::C64, "60", {.level = Decibels(-40)}, k16Bit},
    {"offset up", Encoding::C64, "60", {.level = 0.5, .offset = 0.45}, k16Bit},
    {"offset down, 8-bit", Encoding::C64, "60", {.level = 0.5, .offset = -0.45}, k8Bit},
    {"drift of 30 dB", Encoding::C64, "60", {.level = 0.9, .driftDb = 30}, k16Bit},
    {"noise at 20 dB", Encoding::C64, "60", {.level = 0.5, .noise = 0.5 / 10 / 1.41}, k16Bit},
    {"full-scale square, 8-bit", Encoding::C64, "60", {.level = 1, .square = true}, k8Bit},
    {"full-scale square", Encoding::C64, "60", {.level = 1, .square = true}, k16Bit},
    {"inverted", Encoding::C64, "60", {.inverted = true}, k16Bit},
    {"inverted square, 8-bit", Encoding::C64, "60", {.square = true, .inverted = true}, k8Bit},
    {"VIC20 inverted", Encoding::Vic20, "48", {.inverted = true}, k16Bit},
    {"C16/+4 inverted", Encoding::C16, "60", {.inverted = true}, k16Bit},
    {"C16/+4 at -30 dB with an offset",
     Encoding::C16,
     "60",
     {.level = Decibels(-30), .offset = 0.02},
     k16Bit},
    {"TURBO TAPE 64 inverted", Encoding::Turbo64, "60", {.inverted = true}, k16Bit},
    {"TURBO TAPE 64 drifting", Encoding::Turbo64, "60", {.level = 0.9, .driftDb = 30}, k16Bit},
};

TEST(RecordingConditions, EachGivesTheProgramBackAtTheSpeedAndWithA) {
  const std::vector<std::uint8_t> prg = roundtrip::Program(200);
  for (const Condition& c : kConditions) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto tap = roundtrip::WriteTape(dir, prg, c.encoding, false, "t.tap");
    ASSERT_EQ(tap.exitCode, pc::kExitOk);
    const std::vector<float> sound = test_support::SoundOfTap(tap.file, 44100, c.shape);
    ASSERT_TRUE(test_support::WriteSound(dir / "in.wav", sound, 44100, c.format));
    for (const char* speed : {c.speed, "-a"}) {
      SCOPED_TRACE(speed);
      std::vector<std::string> answers;
      if (std::string(speed) == "-a") answers.push_back("n");  // the polarity question
      std::filesystem::remove(dir / "back.prg");
      const auto back = ReadTape({dir / "back.prg", speed, "-iw", dir / "in.wav"}, answers);
      EXPECT_EQ(back.exitCode, pc::kExitOk) << back.screen;
      EXPECT_EQ(dir.Read("back.prg"), prg);
      EXPECT_EQ(back.screen.find("SIGNAL: INVERTED") != std::string::npos, c.shape.inverted)
          << back.screen;
    }
  }
}

// Answering yes to the polarity question takes the other edges whatever the tape says: a tape the
// right way up then reads as an inverted one would without the question.
TEST(RecordingConditions, YesToThePolarityQuestionForcesTheInversion) {
  TempDir dir;
  const std::vector<std::uint8_t> prg = roundtrip::Program(200);
  const auto tap = roundtrip::WriteTape(dir, prg, Encoding::C64, false, "t.tap");
  ASSERT_TRUE(test_support::WriteSound(dir / "in.wav", test_support::SoundOfTap(tap.file, 44100),
                                       44100, k16Bit));
  const auto back = ReadTape({dir / "back.prg", "-a", "-iw", dir / "in.wav"}, {"y"});
  EXPECT_EQ(back.screen.find("SIGNAL:"), std::string::npos) << back.screen;
  EXPECT_NE(dir.Read("back.prg"), prg);
}

}  // namespace
