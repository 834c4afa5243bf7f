// tapeout -os as a user runs it, its answers piped in, on ALSA's file plugin in place of a sound
// card: the card gets the WAV file's samples, and without a card the run stops before the first
// question with ALSA's reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/alsa_config.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using test_support::AlsaConfig;
using test_support::Ran;
using test_support::TempDir;

// The program with `args`, `answers` on its standard input, its standard output kept, in the
// environment as it stands (ALSA_CONFIG_PATH included).
Ran RunTapeout(const std::vector<std::string>& args, const std::string& answers,
               const TempDir& dir) {
  return test_support::RunWithAnswers(CBMTAPE_TAPEOUT, args, answers, dir);
}

std::vector<std::uint8_t> Program() {
  std::vector<std::uint8_t> prg = {0x01, 0x08};
  for (int i = 0; i < 200; ++i) prg.push_back(static_cast<std::uint8_t>(i * 13));
  return prg;
}

TEST(HostSoundCard, TapeoutPlaysTheSamplesItsWavFileHolds) {
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());
  // Polarity inverted, 4 slower, the name, no changes, FIXED ADDRESS, start; then Space.
  const std::string answers = "Y\n-4\nGAME\nN\n2\nY\n";
  const Ran file = RunTapeout({prg, "-ow", dir / "game.wav"}, answers, dir);
  ASSERT_EQ(file.exitCode, 0) << file.output;
  const AlsaConfig config(AlsaConfig::FilePcm("!default", dir / "played.raw"));
  const Ran sound = RunTapeout({prg, "-os"}, answers + " ", dir);
  ASSERT_EQ(sound.exitCode, 0) << sound.output;
  EXPECT_EQ(sound.output.find("ALSA"), std::string::npos) << sound.output;

  const std::vector<std::uint8_t> wav = dir.Read("game.wav");
  const std::vector<std::uint8_t> raw = dir.Read("played.raw");
  ASSERT_GT(wav.size(), 44u);
  const std::size_t samples = wav.size() - 44;
  ASSERT_GE(raw.size(), 2 * samples);
  // The recorder's settle first, silence; then the file's samples, 8 bits made 16.
  const std::size_t settle = raw.size() / 2 - samples;
  EXPECT_EQ(settle, 28901u);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < raw.size() / 2; ++i) {
    const auto got = static_cast<std::int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    const int want = i < settle ? 0 : (wav[44 + i - settle] - 128) * 256;
    if (got != want) ++differ;
  }
  EXPECT_EQ(differ, 0u);
}

TEST(HostSoundCard, WithoutACardTapeoutStopsBeforeTheFirstQuestionInAlsasWords) {
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());
  const AlsaConfig config("");  // no default device at all
  const Ran ran = RunTapeout({prg, "-os"}, "N\n0\n", dir);
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.output,
            "\nNo sound card found - \"default\": Unknown PCM default (No such file or "
            "directory)\n");
}

}  // namespace
