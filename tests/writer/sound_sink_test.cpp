// tapeout -os on the simulated PC's sound card: the WAV file's samples played in simulated time,
// the transfer at the pace of the sound, Esc, the gaps and failures the card reports, and a PC
// without a card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "front_end_fixture.h"
#include "pc/ports.h"
#include "writer/signal_sink.h"

namespace {

using frontend_test::Count;
using frontend_test::TempDir;
using frontend_test::WriterRun;

constexpr pc::TimerClocks kSecond = pc::kTimerInputClock;
// The recorder's settle before the first pulse: ten BIOS-wait steps of silence.
constexpr std::size_t kSettleFrames = 10 * 65536ULL * 44100 / 1000000;

// A program that takes some seconds to play.
std::vector<std::uint8_t> Program() {
  return frontend_test::Prg(300);
}

struct SoundCase {
  const char* label;
  const char* polarity;
  const char* speed;
  const char* saveType;
};

// The answers after the output's own questions: the name, no changes, the save type, start.
std::vector<std::string> Answers(const SoundCase& c) {
  return {c.polarity, c.speed, "GAME", "N", c.saveType, "Y"};
}

class SoundCardOutput : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundCardOutput, PlaysTheWavFilesSamplesAtTheirPace) {
  const SoundCase& c = GetParam();
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());

  WriterRun file;
  for (const std::string& a : Answers(c)) file.sim.Answer(a);
  ASSERT_EQ(file.Run({prg, "-ow", dir / "game.wav"}), pc::kExitOk) << file.Transcript();
  const std::vector<std::uint8_t> wav = dir.Read("game.wav");
  ASSERT_GT(wav.size(), 44u);

  WriterRun sound;
  for (const std::string& a : Answers(c)) sound.sim.Answer(a);
  const pc::TimerClocks space = kSecond;
  sound.sim.KeyAt(space, {pc::kScanSpace, ' ', true});
  sound.sim.KeyAt(space + kSecond / 20, {pc::kScanSpace, ' ', false});
  ASSERT_EQ(sound.Run({prg, "-os"}), pc::kExitOk) << sound.Transcript();
  const pc::sim::SimSoundCard& card = sound.sim.sound;
  EXPECT_EQ(card.device, "default");
  EXPECT_EQ(card.playbackFormat.rate, 44100u);
  EXPECT_EQ(card.playbackFormat.channels, 1u);

  // The settle, then every sample of the file's data, 8 bits made 16.
  ASSERT_EQ(card.played.size(), kSettleFrames + wav.size() - 44);
  EXPECT_TRUE(std::all_of(card.played.begin(), card.played.begin() + kSettleFrames,
                          [](std::int16_t s) { return s == 0; }));
  std::size_t differ = 0;
  for (std::size_t i = 44; i < wav.size(); ++i) {
    if (card.played[kSettleFrames + i - 44] != (wav[i] - 128) * 256) ++differ;
  }
  EXPECT_EQ(differ, 0u);

  // Nothing played before Space; then the transfer kept the sound's pace: it ended as the last
  // frame was heard, and the screen was never further ahead of the sound than the queue and a
  // chunk.
  EXPECT_GE(card.playbackStart, space);
  EXPECT_LT(card.playbackStart, space + kSecond / 100);
  const pc::TimerClocks lastHeard = card.HeardAt(card.played.size());
  EXPECT_GE(sound.sim.now, lastHeard);
  EXPECT_LT(sound.sim.now, lastHeard + kSecond / 100);
  EXPECT_LE(card.mostQueued, writer::kSoundQueueFrames);
  EXPECT_LE((writer::kSoundQueueFrames + writer::kSoundChunk) * 1000 / 44100, 50u);

  const std::string& out = sound.Transcript();
  EXPECT_EQ(Count(out, "Change signal polarity (Y/N) ?"), 1u) << out;
  EXPECT_EQ(out.find("Saving"), std::string::npos) << out;
  EXPECT_EQ(sound.sim.bells, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, SoundCardOutput,
                         ::testing::Values(SoundCase{"Standard", "N", "", "1"},
                                           SoundCase{"InvertedAndSlower", "Y", "-7", "2"},
                                           SoundCase{"TurboTape", "N", "3", "3"}),
                         [](const ::testing::TestParamInfo<SoundCase>& info) {
                           return info.param.label;
                         });

TEST(SoundCard, EscStopsTheSoundAtOnceAndItEndsInSilence) {
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());
  WriterRun run;
  for (const std::string& a : Answers({"", "N", "", "1"})) run.sim.Answer(a);
  run.sim.TypeKey(pc::kScanSpace, ' ');
  const pc::TimerClocks esc = 3 * kSecond;  // in the header's leader
  run.sim.KeyAt(esc, {pc::kScanEsc, 27, true});
  ASSERT_EQ(run.Run({prg, "-os"}), pc::kExitOk) << run.Transcript();
  EXPECT_NE(run.Transcript().find("Stopped."), std::string::npos) << run.Transcript();

  const pc::sim::SimSoundCard& card = run.sim.sound;
  const auto lastSound =
      std::find_if(card.played.rbegin(), card.played.rend(), [](std::int16_t s) { return s != 0; });
  ASSERT_NE(lastSound, card.played.rend());
  const auto lastSoundFrame = static_cast<std::uint64_t>(card.played.rend() - lastSound);
  EXPECT_GT(card.HeardAt(lastSoundFrame), esc - kSecond / 10);
  EXPECT_LE(card.HeardAt(lastSoundFrame), esc + kSecond / 10);
  EXPECT_GE(static_cast<std::size_t>(lastSound - card.played.rbegin()), writer::kSoundEndFrames);
  EXPECT_LE(run.sim.now, esc + kSecond / 10);
}

// What the card reports goes into the end of the run: exit code 1 and a beep, whatever the
// transfer did besides.
TEST(SoundCard, GapsAndAFailingCardAreToldAtTheEnd) {
  struct Case {
    const char* label;
    std::function<void(pc::sim::SimSoundCard&)> setUp;
    const char* message;
    bool played;  // the whole signal was played
  };
  const Case cases[] = {
      {"two gaps",
       [](pc::sim::SimSoundCard& card) {
         card.underrunsAt = {5000, 90000};
       },
       "the sound was interrupted 2 times; the recording may not load", true},
      {"a card that goes away", [](pc::sim::SimSoundCard& card) { card.failAfterFrames = 100000; },
       "the sound card stopped playing - the device went away; the recording is not complete",
       false},
  };
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriterRun run;
    c.setUp(run.sim.sound);
    for (const std::string& a : Answers({"", "N", "", "1"})) run.sim.Answer(a);
    run.sim.TypeKey(pc::kScanSpace, ' ');
    EXPECT_EQ(run.Run({prg, "-os"}), pc::kExitError);
    EXPECT_NE(run.Transcript().find(c.message), std::string::npos) << run.Transcript();
    EXPECT_EQ(run.sim.bells, 1);
    EXPECT_EQ(run.Transcript().find("Stopped."), std::string::npos) << run.Transcript();
    EXPECT_EQ(run.sim.sound.played.size() > 100000, c.played);
  }
}

TEST(SoundCard, APcWithoutOneStopsBeforeTheFirstQuestion) {
  TempDir dir;
  const std::string prg = dir.Write("game.prg", Program());
  WriterRun run;
  run.sim.sound.present = false;
  run.sim.sound.missingReason = "no card at all";
  EXPECT_EQ(run.Run({prg, "-OS", "--device=usb"}), pc::kExitError);
  EXPECT_EQ(run.sim.sound.device, "usb");
  EXPECT_EQ(run.Transcript(), "\nNo sound card found - \"usb\": no card at all\n");
  EXPECT_EQ(run.sim.bells, 1);
}

}  // namespace
