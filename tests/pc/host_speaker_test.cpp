// The speaker on the sound card: edges to samples, the sound thread with a fake card and with
// ALSA's null device, and the note when there is no card. The player runs a thread of its own:
// CI runs these under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/host/speaker.h"
#include "tests/pc/fake_ppdev.h"
#include "tests/pc/host_fixture.h"

namespace pc::host::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSampleNs = 1000000000 / kSampleRate;  // 22675 ns, near enough
constexpr std::int16_t kOn = SquareWave::kOn;

TEST(HostSpeaker, EachSampleIsTheShareOfItsTimeTheSpeakerWasOn) {
  struct Case {
    const char* label;
    std::vector<SpeakerEdge> edges;
    std::vector<std::int16_t> samples;
  };
  const std::int64_t s = kSampleNs;
  const Case cases[] = {
      {"silent", {}, {0, 0, 0, 0}},
      {"on from the start", {{0, true}}, {kOn, kOn, kOn, kOn}},
      {"on halfway through the second", {{s + s / 2, true}}, {0, kOn / 2, kOn, kOn}},
      {"one whole sample on", {{s + 1, true}, {2 * s + 1, false}}, {0, kOn, 0, 0}},
      {"a blip inside one sample",
       {{2 * s + s / 4, true}, {2 * s + 3 * s / 4, false}},
       {0, 0, kOn / 2, 0}},
      {"an edge before the wave's start counts at once", {{-5 * s, true}}, {kOn, kOn, kOn, kOn}},
  };
  for (const Case& c : cases) {
    SquareWave wave(0);
    for (const SpeakerEdge& e : c.edges) wave.Add(e);
    std::vector<std::int16_t> out(c.samples.size());
    wave.Render(out);
    ASSERT_EQ(out.size(), c.samples.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i], c.samples[i], 2) << c.label << ", sample " << i;
    }
  }
}

// A sound card that keeps what it is given.
class RecordingCard final : public SoundOut {
 public:
  explicit RecordingCard(std::vector<std::int16_t>& samples, std::mutex& mutex)
      : samples_(samples), mutex_(mutex) {}
  bool Open(unsigned, unsigned) override { return true; }
  bool Write(std::span<const std::int16_t> samples) override {
    const std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return true;
  }

 private:
  std::vector<std::int16_t>& samples_;
  std::mutex& mutex_;
};

TEST(HostSpeaker, EdgesFromTheFlowComeOutAsASquareWave) {
  std::vector<std::int16_t> samples;
  std::mutex mutex;
  const HostClock clock;
  {
    SpeakerPlayer player(clock, [&] { return std::make_unique<RecordingCard>(samples, mutex); });
    player.Start();
    // 1 kHz for 50 ms, edges stamped with their own times.
    const HostTime start = HostClock::Now();
    for (int i = 0; i < 100; ++i) player.Level(i % 2 == 0, start + i * 500us);
    std::this_thread::sleep_for(120ms);
  }
  const std::lock_guard lock(mutex);
  // Runs of equal samples between the changes: half a millisecond each, 22 samples.
  std::vector<int> runs;
  int run = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    ++run;
    if ((samples[i] > kOn / 2) != (samples[i - 1] > kOn / 2)) {
      runs.push_back(run);
      run = 0;
    }
  }
  ASSERT_GE(runs.size(), 99u);
  for (std::size_t i = 1; i < 99; ++i) EXPECT_NEAR(runs[i], 22, 1) << "run " << i;
}

TEST(HostSpeaker, WithoutASoundCardTheProgramRunsSilentAndSaysSoOnce) {
  FakePpdev ppdev;
  TestHost host(ppdev);
  Pc& pc = host.pc();
  for (int i = 0; i < 50; ++i) {
    pc.Out(kPortSpeaker, i % 2 == 0 ? kSpeakerData : 0);
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(30ms);  // the sound thread tries the card at the first edge
  const std::string out = host.Output();
  const std::string note = "No sound device - the speaker was silent";
  const auto at = out.find(note);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(note, at + 1), std::string::npos) << out;
}

TEST(HostSpeaker, AlsasNullDeviceTakesTheSamples) {
  const std::unique_ptr<SoundOut> card = MakeAlsaSoundOut("null");
  ASSERT_TRUE(card->Open(SpeakerPlayer::kPeriodFrames, SpeakerPlayer::kPeriods));
  std::vector<std::int16_t> period(SpeakerPlayer::kPeriodFrames, kOn);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(card->Write(period));
}

}  // namespace
}  // namespace pc::host::testing
