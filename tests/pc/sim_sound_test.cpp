// The simulated PC's sound card, which the programs' tests rely on for time: playback plays at
// its rate from its first frame and a buffer that runs dry is a gap; capture gives the scripted
// line at its rate, and frames left unread too long are lost and counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/sim/sim_pc.h"

namespace pc::sim {
namespace {

// The time `frames` frames take at `rate`, to the next whole clock.
constexpr TimerClocks Frames(std::uint64_t frames, unsigned rate) {
  return (frames * kTimerInputClock + rate - 1) / rate;
}

TEST(SimSound, PlaybackPlaysAtItsRateAndAStarvedBufferIsAGap) {
  SimPc sim;
  std::string why;
  auto card = sim.pc.OpenPcmPlayback("default", {44100, 1}, why);
  ASSERT_NE(card, nullptr);
  const std::vector<std::int16_t> frames(1000, 7);
  EXPECT_EQ(card->Write(frames), 1000u);
  sim.Advance(Frames(441, 44100));
  EXPECT_EQ(card->Queued(), 1000u - 441);
  sim.Advance(Frames(600, 44100));  // all 1000 heard, then nothing: a gap
  EXPECT_EQ(card->Queued(), 0u);
  EXPECT_EQ(card->Underruns(), 1u);
  EXPECT_EQ(card->Write(frames), 1000u);
  card->Drain();
  EXPECT_EQ(card->Underruns(), 1u);
  EXPECT_EQ(sim.sound.played.size(), 2000u);
  EXPECT_EQ(card->Write(std::vector<std::int16_t>(5000, 1)), sim.sound.bufferFrames);
  card->Drop();
  EXPECT_EQ(sim.sound.played.size(), 2000u);  // none of it was heard
}

TEST(SimSound, CaptureGivesTheLineAtItsRateAndLosesWhatIsReadTooLate) {
  SimPc sim;
  std::vector<std::int16_t> line(200000);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::int16_t>(i);
  sim.sound.capture = line;
  sim.sound.overrunsAt = {1000};
  sim.sound.overrunLoss = 100;
  std::string why;
  auto card = sim.pc.OpenPcmCapture("default", {48000, 1}, pc::PcmConversion::Native, why);
  ASSERT_NE(card, nullptr);
  std::vector<std::int16_t> got(100000);
  EXPECT_EQ(card->Read(got), 0u);  // the first read starts it
  sim.Advance(Frames(480, 48000));
  ASSERT_EQ(card->Read(got), 480u);
  EXPECT_EQ(got[479], 479);
  sim.Advance(Frames(960, 48000));
  ASSERT_EQ(card->Read(got), 1000u - 480);  // up to the scripted overrun
  ASSERT_EQ(card->Read(got), 1440u - 1100);
  EXPECT_EQ(got[0], 1100);
  EXPECT_EQ(card->Overruns(), 1u);
  sim.Advance(Frames(48000, 48000));  // longer than the buffer holds
  ASSERT_EQ(card->Read(got), sim.sound.captureBufferFrames);
  EXPECT_EQ(got[0], static_cast<std::int16_t>(49440 - sim.sound.captureBufferFrames));
  EXPECT_EQ(card->Overruns(), 2u);
}

TEST(SimSound, AMissingCardOrFormatIsRefusedWithItsReason) {
  SimPc sim;
  std::string why;
  EXPECT_EQ(sim.pc.OpenPcmCapture("default", {22050, 1}, pc::PcmConversion::Allowed, why), nullptr);
  EXPECT_EQ(why, "cannot work at 22050 Hz with 1 channel");
  sim.sound.present = false;
  EXPECT_EQ(sim.pc.OpenPcmPlayback("hw:1", {44100, 1}, why), nullptr);
  EXPECT_EQ(why, sim.sound.missingReason);
  EXPECT_EQ(sim.sound.device, "hw:1");
}

}  // namespace
}  // namespace pc::sim
