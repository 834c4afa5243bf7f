// tapeout's C64 tape as the recordings people make of it: every sample format, channel layout,
// rate and container libsndfile writes, each loaded back at the nominal speed and with -a.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "roundtrip_fixture.h"
#include "support/sound_files.h"

namespace {

using roundtrip::Encoding;
using roundtrip::ReadTape;
using roundtrip::TempDir;
using test_support::Channels;

// One recording to make and load. The format is a libsndfile code, the container combined with the
// sample type, and the file's extension has to suit the container.
struct Layout {
  const char* label;
  const char* file;
  int format;
  std::uint32_t rate;
  Channels channels;
  const char* note;  // what the load screen says of the signal, nullptr for nothing
};

constexpr int kWav = SF_FORMAT_WAV;
// A row has a note exactly when it is not mono, because the test also checks that mono recordings
// show none. A new stereo row without its note would fail.
const Layout kLayouts[] = {
    {"8-bit", "a.wav", kWav | SF_FORMAT_PCM_U8, 44100, Channels::Mono, nullptr},
    {"16-bit", "a.wav", kWav | SF_FORMAT_PCM_16, 44100, Channels::Mono, nullptr},
    {"24-bit", "a.wav", kWav | SF_FORMAT_PCM_24, 44100, Channels::Mono, nullptr},
    {"32-bit", "a.wav", kWav | SF_FORMAT_PCM_32, 44100, Channels::Mono, nullptr},
    {"float", "a.wav", kWav | SF_FORMAT_FLOAT, 44100, Channels::Mono, nullptr},
    {"double", "a.wav", kWav | SF_FORMAT_DOUBLE, 44100, Channels::Mono, nullptr},
    {"extensible", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100, Channels::Mono, nullptr},
    {"stereo, left", "a.wav", kWav | SF_FORMAT_PCM_16, 44100, Channels::Left, "LEFT CHANNEL"},
    {"stereo, right", "a.wav", kWav | SF_FORMAT_PCM_16, 44100, Channels::Right, "RIGHT CHANNEL"},
    {"stereo, both", "a.wav", kWav | SF_FORMAT_PCM_16, 44100, Channels::Both,
     "BOTH CHANNELS MIXED"},
    {"8000 Hz", "a.wav", kWav | SF_FORMAT_PCM_16, 8000, Channels::Mono, nullptr},
    {"22050 Hz", "a.wav", kWav | SF_FORMAT_PCM_16, 22050, Channels::Mono, nullptr},
    {"48000 Hz", "a.wav", kWav | SF_FORMAT_PCM_16, 48000, Channels::Mono, nullptr},
    {"96000 Hz", "a.wav", kWav | SF_FORMAT_PCM_16, 96000, Channels::Mono, nullptr},
    {"192000 Hz, stereo", "a.wav", kWav | SF_FORMAT_PCM_24, 192000, Channels::Right,
     "RIGHT CHANNEL"},
    {"FLAC", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, Channels::Mono, nullptr},
    {"FLAC, 24-bit stereo 96000 Hz", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000,
     Channels::Both, "BOTH CHANNELS MIXED"},
    {"AIFF", "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, Channels::Mono, nullptr},
    {"AIFF, float stereo", "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 44100, Channels::Left,
     "LEFT CHANNEL"},
    {"Ogg Vorbis", "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, Channels::Mono, nullptr},
};

TEST(AudioLayouts, EveryLayoutGivesTheProgramBackAtTheSpeedAndWithA) {
  TempDir dir;
  const std::vector<std::uint8_t> prg = roundtrip::Program(200);
  const auto tap = roundtrip::WriteTape(dir, prg, Encoding::C64, false, "t.tap");
  ASSERT_EQ(tap.exitCode, pc::kExitOk);
  // The tape is written once, and its sound is rendered anew at the rate of each layout, so the
  // layouts differ in the recording and not in the tape.
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.label);
    const std::vector<float> sound = test_support::SoundOfTap(tap.file, l.rate);
    ASSERT_TRUE(test_support::WriteSound(dir / l.file, sound, l.rate, l.format, l.channels));
    for (const char* speed : {"60", "-a"}) {
      SCOPED_TRACE(speed);
      std::vector<std::string> answers;
      // Only the load with -a asks about the polarity; with a fixed speed there is no question to
      // answer.
      if (std::string(speed) == "-a") answers.push_back("n");  // the polarity question
      // A file left by the load before would make this one ask whether to overwrite it, and could
      // pass for the result of a load that wrote nothing.
      std::filesystem::remove(dir / "back.prg");
      const auto back = ReadTape({dir / "back.prg", speed, "-iw", dir / l.file}, answers);
      EXPECT_EQ(back.exitCode, pc::kExitOk) << back.transcript;
      EXPECT_EQ(dir.Read("back.prg"), prg);
      // Without a note the search is for the bare "SIGNAL:", so that any remark about the signal
      // fails the row. With one, the whole text has to be there: for Channels::Left it is "SIGNAL:
      // LEFT CHANNEL".
      const std::string note = l.note ? std::string("SIGNAL: ") + l.note : "SIGNAL:";
      EXPECT_EQ(back.screen.find(note) != std::string::npos, l.note != nullptr) << back.screen;
    }
  }
}

}  // namespace
