// tapeget -is as a user runs it, its answers piped in, on ALSA's own plugins in place of a sound
// card: tapeout -os plays into a file PCM (through ALSA's conversion to the rate and channels the
// "card" takes), and tapeget records that file back through a file PCM whose card works in that
// format alone. Without a card the run stops before the first question with ALSA's reason.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/alsa_config.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using test_support::AlsaConfig;
using test_support::Ran;
using test_support::RunWithAnswers;
using test_support::TempDir;

std::vector<std::uint8_t> Program() {
  std::vector<std::uint8_t> prg = {0x01, 0x08};
  std::uint32_t x = 777;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245u + 12345u;
    prg.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  return prg;
}

struct Format {
  unsigned rate;
  unsigned channels;
};

// A "card" `name` that works at `f` alone, behind ALSA's plug (which converts to it, but not for a
// capture that asks for no conversion), its frames going to `out` and, recording, coming from `in`.
std::string CardAt(const std::string& name, Format f, const std::string& out,
                   const std::string& in = {}) {
  return "pcm." + name + " {\n  type plug\n  slave {\n    pcm {\n      type file\n" +
         "      slave.pcm { type null }\n      file \"" + out + "\"\n      format \"raw\"\n" +
         (in.empty() ? "" : "      infile \"" + in + "\"\n") + "    }\n    rate " +
         std::to_string(f.rate) + "\n    channels " + std::to_string(f.channels) + "\n  }\n}\n";
}

TEST(HostSoundCapture, TapegetRecordsTapeoutsSoundBackAtEveryRateAndLayout) {
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());
  const Format formats[] = {{44100, 1}, {48000, 1}, {44100, 2}, {48000, 2}};
  for (const Format f : formats) {
    const std::string label = std::to_string(f.rate) + " Hz, " + std::to_string(f.channels);
    SCOPED_TRACE(label);
    const std::string played =
        dir / ("played-" + std::to_string(f.rate) + "-" + std::to_string(f.channels) + ".raw");
    {
      const AlsaConfig config(CardAt("!default", f, played));
      // No polarity change, no speed change, the name, no settings, BASIC FILE, start; Space.
      const Ran out = RunWithAnswers(CBMTAPE_TAPEOUT, {prg, "-os"}, "N\n0\nGAME\nN\n1\nY\n ", dir);
      ASSERT_EQ(out.exitCode, 0) << out.output;
    }
    const AlsaConfig config(CardAt("!default", f, dir / "recorded.raw", played));
    for (const char* speed : {"60", "-a"}) {
      SCOPED_TRACE(speed);
      const std::string back = dir / "back.prg";
      ::unlink(back.c_str());
      const std::string answers = std::string(speed) == "-a" ? "n\n " : " ";
      const Ran in = RunWithAnswers(CBMTAPE_TAPEGET, {back, speed, "-is"}, answers, dir);
      EXPECT_EQ(in.exitCode, 0) << in.output;
      EXPECT_EQ(dir.Read("back.prg"), dir.Read("game.prg")) << in.output;
      EXPECT_EQ(in.output.find("SIGNAL: BOTH CHANNELS MIXED") != std::string::npos, f.channels == 2)
          << in.output;
      EXPECT_EQ(in.output.find("ALSA"), std::string::npos) << in.output;
    }
  }
}

TEST(HostSoundCapture, SaveWavWritesWhatTheCardGaveAndTapegetReadsItBack) {
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());
  const Format f{48000, 2};
  const std::string played = dir / "played.raw";
  {
    const AlsaConfig config(CardAt("!default", f, played));
    ASSERT_EQ(RunWithAnswers(CBMTAPE_TAPEOUT, {prg, "-os"}, "N\n0\nGAME\nN\n1\nY\n ", dir).exitCode,
              0);
  }
  {
    const AlsaConfig config(CardAt("deck", f, dir / "recorded.raw", played));
    const Ran in = RunWithAnswers(
        CBMTAPE_TAPEGET,
        {dir / "back.prg", "60", "-is", "--device", "deck", "--save-wav", dir / "tape.wav"}, " ",
        dir);
    ASSERT_EQ(in.exitCode, 0) << in.output;
    EXPECT_NE(in.output.find("tape.wav holds the recording (0:"), std::string::npos) << in.output;
  }
  SF_INFO info{};
  SNDFILE* wav = sf_open((dir / "tape.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  sf_close(wav);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const Ran again =
      RunWithAnswers(CBMTAPE_TAPEGET, {dir / "again.prg", "60", "-iw", dir / "tape.wav"}, "", dir);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(dir.Read("again.prg"), dir.Read("game.prg"));
}

TEST(HostSoundCapture, WithoutACardTapegetStopsBeforeTheFirstQuestionInAlsasWords) {
  TempDir dir;
  dir.Write("old.prg", Program());  // would ask whether to overwrite it
  const AlsaConfig config("");      // no default device at all
  const Ran ran = RunWithAnswers(CBMTAPE_TAPEGET, {dir / "old.prg", "60", "-is"}, "Y\n ", dir);
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.output,
            "\nNo sound card found - \"default\": Unknown PCM default (No such file or "
            "directory)\n");
}

}  // namespace
