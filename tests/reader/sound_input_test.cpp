// The sound input's pulses: a dropout is one lost pulse as long as the dropout, the lengths add up
// to the signal's time, the polarity is judged only where the pulses change, the channel that
// carries the tape is found, and a file libsndfile reads plays over and over where a mode asks.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "reader_fixture.h"
#include "support/sound_files.h"

namespace {

using reader_test::ReaderRun;
using reader_test::TapFile;
using test_support::Channels;
using test_support::SoundShape;

constexpr std::uint32_t kRate = 44100;
constexpr int k16Bit = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
// A pulse unit in seconds.
constexpr double kUnit = 13.0 / 4410000;

struct Pulse {
  int length;  // 8-bit
  int wide;
  std::uint32_t gap;
};

// Every pulse of `sound` as a load takes them, to the end of the file.
std::vector<Pulse> PulsesOf(const std::vector<float>& sound, Channels channels = Channels::Mono,
                            std::string* note = nullptr) {
  ReaderRun run;
  EXPECT_TRUE(test_support::WriteSound(run.dir / "s.wav", sound, kRate, k16Bit, channels));
  run.r.settings.Param1 = "GAME.PRG";
  run.r.settings.Param2 = "60";
  run.r.settings.SignalFileArg = run.dir / "s.wav";
  std::vector<Pulse> pulses;
  run.Do([&] {
    reader::OpenSignalFile(run.r);
    if (note) *note = run.r.audio.note;
    for (;;) {
      const int length = reader::NextPulse(run.r);
      pulses.push_back({length, run.r.pulses.WidePulse, run.r.pulses.GapUnits});
    }
  });
  return pulses;
}

// A C64 leader of `count` short pulses (TAP code 47).
std::vector<std::uint8_t> Leader(std::size_t count) {
  return std::vector<std::uint8_t>(count, 47);
}

// A signal cut out for a while (silence, or far below the level around it) is one lost pulse that
// says how long the stretch was; the second pulse after it has its length again.
TEST(SoundInput, ADropoutIsOneLostPulseAsLongAsTheDropout) {
  const std::vector<float> leader = test_support::SoundOfTap(TapFile(Leader(6000)), kRate);
  struct Case {
    const char* label;
    double seconds;
    float scale;  // what the signal is multiplied by meanwhile
  } cases[] = {{"2 ms of silence", 0.002, 0},
               {"50 ms of silence", 0.05, 0},
               {"300 ms of silence", 0.3, 0},
               {"100 ms at -40 dB", 0.1, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> sound = leader;
    const std::size_t from = kRate;  // a second into the leader
    const auto samples = static_cast<std::size_t>(c.seconds * kRate);
    for (std::size_t i = from; i < from + samples; ++i) sound[i] *= c.scale;
    const std::vector<Pulse> pulses = PulsesOf(sound);
    std::size_t lost = 0, at = 0;
    for (std::size_t i = 100; i + 100 < pulses.size(); ++i) {
      if (pulses[i].length == 0) {
        ++lost;
        at = i;
      }
    }
    ASSERT_EQ(lost, 1u);
    // The stretch runs from the last whole pulse before the dropout to the first edge after it:
    // a stretch still short enough to be a C16/+4 pulse is a whole length, though no 8-bit one.
    const double gapSeconds =
        (pulses[at].wide != 0 ? pulses[at].wide + 32.0 : pulses[at].gap) * kUnit;
    EXPECT_GE(gapSeconds, c.seconds);
    EXPECT_LE(gapSeconds, c.seconds + 2 * 0.000382);
    for (std::size_t i = at + 2; i < at + 50; ++i) EXPECT_NEAR(pulses[i].length, 92, 2) << i;
  }
}

// The pulse stream adds the offset of 32 units back to every whole length (and takes a lost
// pulse's stretch as it is): the sum is the file's time, pauses included.
TEST(SoundInput, TheLengthsAddUpToTheSignalsTime) {
  std::vector<std::uint8_t> pulses = Leader(3000);
  for (int i = 0; i < 500; ++i) pulses.insert(pulses.end(), {47, 65, 65, 47, 86, 65});
  pulses.insert(pulses.end(), 3, 0);  // three stretches of 19 ms
  pulses.insert(pulses.end(), 2000, 47);
  const std::vector<float> sound = test_support::SoundOfTap(TapFile(pulses), kRate);
  ReaderRun run;
  ASSERT_TRUE(test_support::WriteSound(run.dir / "s.wav", sound, kRate, k16Bit));
  run.r.settings.Param1 = "GAME.PRG";
  run.r.settings.Param2 = "60";
  run.r.settings.SignalFileArg = run.dir / "s.wav";
  double lastPulseEnd = 0;
  run.Do([&] {
    reader::OpenSignalFile(run.r);
    for (;;) {
      reader::NextPulse(run.r);
      lastPulseEnd = static_cast<double>(run.r.pulses.SignalTime) * kUnit;
    }
  });
  // Up to the end of the last whole pulse: the file's time less the last pulse, which no edge
  // ends.
  const double seconds = static_cast<double>(sound.size()) / kRate;
  EXPECT_NEAR(lastPulseEnd, seconds - 0.00038, 0.0001);
}

// A leader alone cannot tell which way up it is, and is left as the reader takes it; the pulses
// after it can, and an inverted tape is turned and said to be.
TEST(SoundInput, ThePolarityIsJudgedWhereThePulsesChange) {
  std::vector<std::uint8_t> data = Leader(4000);
  for (int i = 0; i < 300; ++i) data.insert(data.end(), {86, 65, 47, 65, 65, 47});
  struct Case {
    const char* label;
    std::vector<std::uint8_t> pulses;
    bool inverted;
    std::uint8_t mask;
  } cases[] = {{"a leader alone, inverted", Leader(4000), true, 0xFF},
               {"data the right way up", data, false, 0xFF},
               {"data inverted", data, true, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SoundShape shape;
    shape.inverted = c.inverted;
    ReaderRun run;
    ASSERT_TRUE(test_support::WriteSound(run.dir / "s.wav",
                                         test_support::SoundOfTap(TapFile(c.pulses), kRate, shape),
                                         kRate, k16Bit));
    ASSERT_EQ(run.UseWav("s.wav", run.dir.Read("s.wav")), pc::kExitOk);
    EXPECT_EQ(run.r.settings.PolarityMask, c.mask);
    EXPECT_EQ(run.r.audio.note, c.mask == 0 ? "INVERTED" : "");
  }
}

// Of two channels the one with the tape is taken, whatever the other holds; the same tape on both
// is mixed, an inverted copy turned first.
TEST(SoundInput, TheChannelThatCarriesTheTapeIsFound) {
  std::vector<std::uint8_t> data = Leader(4000);
  for (int i = 0; i < 100; ++i) data.insert(data.end(), {86, 65, 47, 65, 65, 47});
  const std::vector<float> tape = test_support::SoundOfTap(TapFile(data), kRate);
  SoundShape hum;
  hum.noise = 0.2;
  const std::vector<float> noise =
      test_support::SoundOfTap(TapFile(std::vector<std::uint8_t>(data.size(), 0)), kRate, hum);
  ReaderRun run;
  struct Case {
    const char* label;
    std::vector<float> left, right;
    const char* note;
  } cases[] = {{"tape and noise", tape, noise, "LEFT CHANNEL"},
               {"noise and tape", noise, tape, "RIGHT CHANNEL"},
               {"the tape on both", tape, tape, "BOTH CHANNELS MIXED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> frames;
    for (std::size_t i = 0; i < c.left.size(); ++i) {
      frames.push_back(c.left[i]);
      frames.push_back(i < c.right.size() ? c.right[i] : 0.0f);
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = k16Bit;
    SNDFILE* file = sf_open((run.dir / "s.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(c.left.size()));
    sf_close(file);
    ReaderRun here;
    ASSERT_EQ(here.UseWav("s.wav", run.dir.Read("s.wav")), pc::kExitOk);
    EXPECT_EQ(here.r.audio.note, c.note);
    // The pulses come as from the tape alone.
    int shorts = 0;
    here.Do([&] {
      for (int i = 0; i < 3000; ++i) shorts += std::abs(reader::NextPulse(here.r) - 92) <= 2;
    });
    EXPECT_GE(shorts, 2990);
  }
}

// `channels` channels, the tape on `tape` alone (the others silent).
bool WriteChannels(const std::string& path, const std::vector<float>& sound, int channels,
                   int tape) {
  std::vector<float> frames(sound.size() * static_cast<std::size_t>(channels), 0.0f);
  for (std::size_t i = 0; i < sound.size(); ++i) {
    frames[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(tape)] = sound[i];
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(sound.size()));
  return sf_close(file) == 0;
}

// Of many channels the one with the tape is named by its number; a file claiming more channels
// than any recording has is refused before anything is made for each of them.
TEST(SoundInput, ManyChannels) {
  const std::vector<float> tape = test_support::SoundOfTap(TapFile(Leader(3000)), kRate);
  {
    ReaderRun run;
    ASSERT_TRUE(WriteChannels(run.dir / "six.wav", tape, 6, 2));
    ASSERT_EQ(run.UseWav("six.wav", run.dir.Read("six.wav")), pc::kExitOk);
    EXPECT_EQ(run.r.audio.note, "CHANNEL 3 OF 6");
  }
  ReaderRun run;
  ASSERT_TRUE(WriteChannels(run.dir / "many.wav",
                            std::vector<float>(tape.begin(), tape.begin() + 1000), 33, 0));
  run.r.settings.SignalFileArg = run.dir / "many.wav";
  EXPECT_EQ(run.Do([&] { reader::OpenSignalFile(run.r); }), pc::kExitError);
  EXPECT_NE(run.Transcript().find(" - is not a WAV file tapeget can read (more than 32 channels)"),
            std::string::npos)
      << run.Transcript();
}

// In the view mode a file libsndfile reads plays from its first sample again at its end.
TEST(SoundInput, AFileReplaysWhileAModeShowsTheSignal) {
  const std::vector<float> sound = test_support::SoundOfTap(TapFile(Leader(500)), kRate);
  ReaderRun run;
  ASSERT_TRUE(test_support::WriteSound(run.dir / "s.flac", sound, kRate,
                                       SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
  run.r.settings.Param1 = "-V";
  run.r.settings.SignalFileArg = run.dir / "s.flac";
  int shorts = 0, lost = 0;
  EXPECT_EQ(run.Do([&] {
    reader::OpenSignalFile(run.r);
    for (int i = 0; i < 2000; ++i) {
      const int length = reader::NextPulse(run.r);
      shorts += std::abs(length - 92) <= 2;
      lost += length == 0;
    }
  }),
            pc::kExitOk);
  EXPECT_FALSE(run.r.settings.InputEnded);
  // Four times through the file, each end and start a pulse or two.
  EXPECT_GE(shorts, 1980);
  EXPECT_LE(lost, 8);
}

// After a manual calibration on a file libsndfile reads, the load starts at the file's first
// pulse again, timed as a fresh start times it.
TEST(SoundInput, AManualCalibrationsLoadStartsAtTheFirstPulseAgain) {
  std::vector<std::uint8_t> pulses = {86, 65};
  pulses.resize(3000, 47);
  const std::vector<float> sound = test_support::SoundOfTap(TapFile(pulses), kRate);
  const auto firstPulses = [](ReaderRun& run, int count) {
    std::vector<int> got;
    for (int i = 0; i < count; ++i) got.push_back(reader::NextPulse(run.r));
    return got;
  };
  std::vector<int> fresh;
  {
    ReaderRun run;
    ASSERT_TRUE(test_support::WriteSound(run.dir / "s.flac", sound, kRate,
                                         SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    run.r.settings.SignalFileArg = run.dir / "s.flac";
    run.Do([&] {
      reader::OpenSignalFile(run.r);
      fresh = firstPulses(run, 4);
    });
  }
  ReaderRun run;
  ASSERT_TRUE(test_support::WriteSound(run.dir / "s.flac", sound, kRate,
                                       SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
  constexpr pc::TimerClocks kMillisecond = pc::kTimerInputClock / 1000;
  run.sim.KeyAt(20 * kMillisecond, {pc::kScanEsc, 27, true});
  run.sim.KeyAt(40 * kMillisecond, {pc::kScanEnter, 13, true});
  std::vector<int> again;
  EXPECT_EQ(run.Do([&] {
    reader::ParseReaderCommandLine(run.r, {"game.prg", "-m", "-iw", run.dir / "s.flac"});
    reader::StartLoading(run.r);
    again = firstPulses(run, 4);
  }),
            pc::kExitOk)
      << run.Transcript();
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(fresh[1], 200);  // the long pulse, after the stretch from the file's start
}

}  // namespace
