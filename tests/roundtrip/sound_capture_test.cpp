// tapeget -is on the simulated PC's sound card: tapeout's sound (or a tape's, at another rate and
// in stereo) on the card's line, read live; the gaps and a failing card told at the end, the view
// and the manual calibration on a live signal, and the --save-wav file at every end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pc/ports.h"
#include "roundtrip_fixture.h"
#include "support/sound_files.h"
#include "support/text_count.h"

namespace {

using roundtrip::Encoding;
using roundtrip::TempDir;

constexpr pc::TimerClocks kSecond = pc::kTimerInputClock;
constexpr pc::TimerClocks kSpaceAt = kSecond / 10;

// tapeout -os's frames for `prg` (C64, BASIC FILE), as the simulated card heard them.
std::vector<std::int16_t> TapeoutSound(const TempDir& dir, const std::vector<std::uint8_t>& prg) {
  dir.Write("input.prg", prg);
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  sim.Answers({"n", "0"});
  for (const std::string& a : roundtrip::DialogueAnswers(Encoding::C64, "hello")) sim.Answer(a);
  sim.TypeKey(pc::kScanSpace, ' ');
  EXPECT_EQ(pc::RunProgram(sim.pc,
                           [&] {
                             writer::RunWriter(w, {dir / "input.prg", "-os"});
                           }),
            pc::kExitOk);
  return sim.sound.played;
}

// A tape's sound as a card gives it at `rate` in `channels`, the signal on each.
std::vector<std::int16_t> CardLine(const std::vector<float>& sound, unsigned channels) {
  std::vector<std::int16_t> line;
  for (const float v : sound) {
    for (unsigned c = 0; c < channels; ++c) {
      line.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32000)));
    }
  }
  return line;
}

std::vector<std::int16_t> Silence(double seconds, unsigned rate, unsigned channels = 1) {
  return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * rate) * channels, 0);
}

struct Live {
  pc::sim::SimPc sim;
  reader::Reader r{sim.pc};
  int code = -1;

  Live() { PressAt(kSpaceAt, pc::kScanSpace, ' '); }
  void PressAt(pc::TimerClocks at, std::uint8_t scan, std::uint8_t ascii = 0) {
    sim.KeyAt(at, {scan, ascii, true});
    sim.KeyAt(at + kSecond / 50, {scan, ascii, false});
  }
  int Run(const std::vector<std::string>& params) {
    code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, params); });
    return code;
  }
  std::string Screen() const {
    std::string s;
    for (int row = 1; row <= pc::kTextRows; ++row) s += sim.Row(row) + "\n";
    return s;
  }
  std::uint64_t Overruns() const { return r.soundCard.card ? r.soundCard.card->Overruns() : 0; }
};

TEST(LiveCapture, TheCardsSoundGivesTheProgramBackAtASpeedAndWithA) {
  TempDir dir;
  const std::vector<std::uint8_t> prg = roundtrip::Program(300);
  const std::vector<std::int16_t> tapeout = TapeoutSound(dir, prg);
  const auto tap = roundtrip::WriteTape(dir, prg, Encoding::C64, false, "t.tap");
  struct Case {
    const char* label;
    pc::PcmFormat offered;  // the one format the card records in
    bool converts;          // besides the formats it converts to
    const char* note;       // the SIGNAL line, or nullptr
  } cases[] = {
      {"tapeout's own frames, 44100 Hz mono", {44100, 1}, false, nullptr},
      {"a card that records 48000 Hz stereo only", {48000, 2}, false, "BOTH CHANNELS MIXED"},
      {"a default device that converts, 48000 Hz mono its own", {48000, 1}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::int16_t> line =
        c.offered.rate == 44100
            ? tapeout
            : CardLine(test_support::SoundOfTap(tap.file, c.offered.rate), c.offered.channels);
    for (const char* speed : {"60", "-a"}) {
      SCOPED_TRACE(speed);
      Live live;
      live.sim.sound.formats = {c.offered};
      live.sim.sound.converts = c.converts;
      live.sim.sound.capture = line;
      if (std::string(speed) == "-a") live.sim.Answer("n");
      std::filesystem::remove(dir / "back.prg");
      EXPECT_EQ(live.Run({dir / "back.prg", speed, "-is"}), pc::kExitOk) << live.sim.transcript;
      EXPECT_EQ(dir.Read("back.prg"), prg);
      EXPECT_EQ(live.sim.sound.captureFormat.rate, c.offered.rate);
      EXPECT_EQ(live.sim.sound.captureFormat.channels, c.offered.channels);
      EXPECT_EQ(live.sim.sound.captureConversion, pc::PcmConversion::Native);
      EXPECT_EQ(live.sim.sound.device, "default");
      const std::string screen = live.Screen();
      EXPECT_EQ(screen.find(c.note ? c.note : "SIGNAL:") != std::string::npos, c.note != nullptr)
          << screen;
      // The load began when Space was pressed, and read the tape as it came.
      EXPECT_EQ(live.Overruns(), 0u);
      EXPECT_EQ(live.sim.bells, 0);
    }
  }
}

TEST(LiveCapture, PressPlayWaitsForSpaceOrEsc) {
  TempDir dir;
  const std::vector<std::uint8_t> prg = roundtrip::Program(40);
  Live live;
  live.sim.sound.capture = TapeoutSound(dir, prg);
  live.PressAt(kSecond / 20, pc::kScanEsc, 27);
  EXPECT_EQ(live.Run({dir / "back.prg", "60", "-is"}), pc::kExitOk) << live.sim.transcript;
  EXPECT_NE(live.sim.transcript.find("PRESS PLAY ON TAPE"), std::string::npos);
  EXPECT_NE(live.sim.transcript.find("Stopped."), std::string::npos) << live.sim.transcript;
  EXPECT_FALSE(std::filesystem::exists(dir / "back.prg"));
  // Nothing was recorded before the tape played.
  EXPECT_FALSE(live.r.soundCard.begun);
}

// Whatever the load read, a gap in the recording or a card that stopped makes the end a doubtful
// one: said below the screen, with a beep and exit code 1; what was read is saved.
TEST(LiveCapture, GapsAndACardThatStopsAreToldAtTheEnd) {
  TempDir dir;
  // Long enough for its data to fill most of the tape: 40 % into it lies in the first copy.
  const std::vector<std::uint8_t> prg = roundtrip::Program(3000);
  const std::vector<std::int16_t> sound = TapeoutSound(dir, prg);
  struct Case {
    const char* label;
    std::function<void(pc::sim::SimSoundCard&)> setUp;
    const char* told;
    bool whole;  // the program came back whole
  } cases[] = {
      {"a gap in the silence before the tape",
       [](pc::sim::SimSoundCard& card) { card.overrunsAt = {4000}; },
       "The recording was interrupted once; the program may be damaged", true},
      {"two gaps",
       [](pc::sim::SimSoundCard& card) {
         card.overrunsAt = {4000, 8000};
       },
       "The recording was interrupted 2 times; the program may be damaged", true},
      {"a card that goes away in the program's block",
       [&](pc::sim::SimSoundCard& card) { card.captureFailAfterFrames = sound.size() * 2 / 5; },
       "The sound card stopped recording - the device went away", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Live live;
    live.sim.sound.capture = sound;
    c.setUp(live.sim.sound);
    std::filesystem::remove(dir / "back.prg");
    EXPECT_EQ(live.Run({dir / "back.prg", "60", "-is"}), pc::kExitError) << live.sim.transcript;
    EXPECT_NE(live.Screen().find(c.told), std::string::npos) << live.Screen();
    EXPECT_EQ(test_support::Count(live.sim.transcript, c.told), 1u) << live.sim.transcript;
    EXPECT_GE(live.sim.bells, 1);
    const std::vector<std::uint8_t> back = dir.Read("back.prg");
    if (c.whole) {
      EXPECT_EQ(back, prg);
    } else {
      // The part read before the card went, at the program's start.
      ASSERT_GT(back.size(), 2u);
      EXPECT_LT(back.size(), prg.size());
      EXPECT_TRUE(std::equal(back.begin(), back.begin() + 40, prg.begin()));
      EXPECT_EQ(live.sim.transcript.find("The signal ended before"), std::string::npos);
    }
  }
}

// The view on a live signal: it keeps the card's pace (no pacing of its own, so nothing is lost),
// the arrows move the marks as the tape plays, and Esc ends it.
TEST(LiveCapture, TheViewKeepsUpWithTheCardAndTheArrowsMoveTheMarks) {
  TempDir dir;
  const std::vector<std::uint8_t> prg = roundtrip::Program(300);
  Live live;
  live.sim.sound.capture = TapeoutSound(dir, prg);
  live.PressAt(kSecond * 3 / 2, pc::kScanRight);
  live.PressAt(kSecond * 5 / 2, pc::kScanRight);
  live.PressAt(3 * kSecond, pc::kScanLeft);
  live.PressAt(4 * kSecond, pc::kScanEsc, 27);
  EXPECT_EQ(live.Run({"-v", "-is"}), pc::kExitOk) << live.sim.transcript;
  EXPECT_EQ(live.r.settings.CalibrationSpeed, 58);
  EXPECT_EQ(live.Overruns(), 0u);
  EXPECT_LT(live.sim.now, 4 * kSecond + kSecond / 10);
  // The leader's short pulses stood between the first two marks, a row of 64 after another (the
  // screen fills in about five seconds of a leader).
  const pc::Vga& vga = live.sim.pc.vga;
  std::size_t dots = 0;
  for (int y = 1; y < pc::kGraphicsHeight; ++y) {
    for (int x = 58; x < 2 * 58; ++x) {
      dots += vga.graphics[static_cast<std::size_t>(y * pc::kGraphicsWidth + x)] == 7 ? 1 : 0;
    }
  }
  EXPECT_GT(dots, 100u);
}

// The screens that show a live signal: a signal from outside ends them as Esc does once a
// --save-wav file is being written, which is then whole; a card that stops ends them with its
// reason.
TEST(LiveCapture, TheScreensEndOnASignalWithTheWavFileWholeAndWhenTheCardStops) {
  TempDir dir;
  const std::vector<std::int16_t> sound = TapeoutSound(dir, roundtrip::Program(300));
  const std::string wav = dir / "rec.wav";
  struct Case {
    const char* label;
    std::vector<std::string> params;
    std::function<void(Live&)> setUp;
    int code;
    std::string told;
  } cases[] = {
      {"the view, a signal",
       {"-v", "-is", "--save-wav", wav},
       [](Live& l) { l.sim.StopAt(2 * kSecond, 143); },
       143,
       wav + " holds the recording (0:0"},
      {"a calibration before its load, a signal",
       {dir / "back.prg", "-m", "-is", "--save-wav", wav},
       [](Live& l) { l.sim.StopAt(2 * kSecond, 130); },
       130,
       wav + " holds the recording (0:0"},
      {"the view, a card that stops",
       {"-v", "-is"},
       [](Live& l) { l.sim.sound.captureFailAfterFrames = 44100; },
       pc::kExitError,
       "The sound card stopped recording - the device went away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(wav);
    Live live;
    live.sim.sound.capture = sound;
    c.setUp(live);
    EXPECT_EQ(live.Run(c.params), c.code) << live.sim.transcript;
    EXPECT_EQ(test_support::Count(live.sim.transcript, c.told), 1u) << live.sim.transcript;
    EXPECT_LT(live.sim.now, 3 * kSecond);
    if (c.params.back() == wav) {
      // The header's data size is all the file holds beyond it.
      const std::vector<std::uint8_t> file = dir.Read("rec.wav");
      ASSERT_GT(file.size(), 44u);
      const std::uint32_t data =
          file[40] | file[41] << 8 | file[42] << 16 | std::uint32_t{file[43]} << 24;
      EXPECT_EQ(file.size(), 44 + data);
    }
  }
}

// A manual calibration on the live signal, then its load: the tape is played again after Enter and
// Space, and what the card lost while nobody read it (the waits) is no gap in the load.
TEST(LiveCapture, AManualCalibrationThenTheLoadOfTheTapePlayedAgain) {
  TempDir dir;
  const std::vector<std::uint8_t> prg = roundtrip::Program(200);
  const std::vector<std::int16_t> sound = TapeoutSound(dir, prg);
  const double seconds = static_cast<double>(sound.size()) / 44100;
  std::vector<std::int16_t> line = sound;
  const std::vector<std::int16_t> pause = Silence(3, 44100);
  line.insert(line.end(), pause.begin(), pause.end());
  line.insert(line.end(), sound.begin(), sound.end());
  Live live;
  live.sim.sound.capture = line;
  const auto at = [&](double s) { return static_cast<pc::TimerClocks>(s * kSecond) + kSpaceAt; };
  live.PressAt(at(1), pc::kScanRight);  // from "not set" to 59
  live.PressAt(at(2), pc::kScanLeft);
  live.PressAt(at(seconds + 0.2), pc::kScanEsc, 27);
  live.PressAt(at(seconds + 1.5), pc::kScanEnter, 13);
  live.PressAt(at(seconds + 2.5), pc::kScanSpace, ' ');
  EXPECT_EQ(live.Run({dir / "back.prg", "-m", "-is"}), pc::kExitOk) << live.sim.transcript;
  EXPECT_EQ(dir.Read("back.prg"), prg);
  EXPECT_EQ(live.r.settings.speed, 58);
  EXPECT_GE(live.Overruns(), 1u);  // the waits outlasted the card's buffer
  EXPECT_EQ(live.sim.transcript.find("interrupted"), std::string::npos) << live.sim.transcript;
}

struct WavRead {
  SF_INFO info{};
  std::vector<std::int16_t> samples;
};

WavRead ReadWav(const std::string& path) {
  WavRead w;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
  if (f == nullptr) return w;
  w.samples.resize(static_cast<std::size_t>(w.info.frames * w.info.channels));
  w.samples.resize(static_cast<std::size_t>(
      sf_read_short(f, w.samples.data(), static_cast<sf_count_t>(w.samples.size()))));
  sf_close(f);
  return w;
}

// --save-wav keeps what the card gave, frame for frame, in the card's format, as a whole WAV file
// at every end: the load's own, Esc, a signal, a card that stopped.
TEST(LiveCapture, SaveWavKeepsTheRecordingAsAWholeWavFileAtEveryEnd) {
  TempDir dir;
  const std::vector<std::uint8_t> prg = roundtrip::Program(200);
  const auto tap = roundtrip::WriteTape(dir, prg, Encoding::C64, false, "t.tap");
  const std::vector<std::int16_t> line = CardLine(test_support::SoundOfTap(tap.file, 48000), 2);
  struct Case {
    const char* label;
    std::function<void(Live&)> setUp;
    int code;
    bool loaded;
  } cases[] = {
      {"Esc", [](Live& l) { l.PressAt(4 * kSecond, pc::kScanEsc, 27); }, pc::kExitOk, false},
      {"a signal", [](Live& l) { l.sim.StopAt(4 * kSecond, 143); }, 143, false},
      {"a card that stops", [](Live& l) { l.sim.sound.captureFailAfterFrames = 48000 * 4; },
       pc::kExitError, false},
      {"the load's end", [](Live&) {}, pc::kExitOk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Live live;
    live.sim.sound.formats = {{48000, 2}};
    live.sim.sound.capture = line;
    c.setUp(live);
    std::filesystem::remove(dir / "back.prg");
    std::filesystem::remove(dir / "rec.wav");
    EXPECT_EQ(live.Run({dir / "back.prg", "60", "-is", "--save-wav", dir / "rec.wav"}), c.code)
        << live.sim.transcript;
    EXPECT_EQ(std::filesystem::exists(dir / "back.prg"), c.loaded);
    const WavRead wav = ReadWav(dir / "rec.wav");
    ASSERT_EQ(wav.info.samplerate, 48000);
    ASSERT_EQ(wav.info.channels, 2);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Every frame the card gave, from the first: the sizes in the header say as much.
    EXPECT_EQ(std::filesystem::file_size(dir / "rec.wav"), 44 + 2 * wav.samples.size());
    ASSERT_GT(wav.samples.size(), 48000u * 2 * 3);
    const std::size_t same = std::min(wav.samples.size(), line.size());
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.begin() + same, line.begin()));
    EXPECT_NE(live.sim.transcript.find(dir / "rec.wav" + " holds the recording (0:"),
              std::string::npos)
        << live.sim.transcript;
  }
  // The whole recording (the last case's) reads back as the tape.
  EXPECT_EQ(roundtrip::ReadTape({dir / "again.prg", "60", "-iw", dir / "rec.wav"}).exitCode,
            pc::kExitOk);
  EXPECT_EQ(dir.Read("again.prg"), prg);
}

// A disk that fills up ends the WAV file where it stopped, as a whole WAV of the frames before;
// one that takes not even its header leaves no file.
TEST(LiveCapture, AFullDiskEndsTheWavFileWholeWhereItStopped) {
  TempDir dir;
  const std::vector<std::int16_t> sound = TapeoutSound(dir, roundtrip::Program(100));
  const std::string wav = dir / "rec.wav";
  struct Case {
    std::uint64_t room;
    const char* told;
  } cases[] = {
      {200000, " (I/O error 39); it holds the first 0:02"},
      {20, " (I/O error 39) - removed, since it holds nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    std::filesystem::remove(wav);
    Live live;
    live.sim.sound.capture = sound;
    live.sim.pc.Files().FailWritesAfter(c.room);
    EXPECT_EQ(live.Run({dir / "back.prg", "60", "-is", "--save-wav", wav}), pc::kExitError);
    EXPECT_NE(live.sim.transcript.find(wav + " - cannot be written, disk full" + c.told),
              std::string::npos)
        << live.sim.transcript;
    if (c.room < 44) {
      EXPECT_FALSE(std::filesystem::exists(wav));
      continue;
    }
    const WavRead back = ReadWav(wav);
    EXPECT_EQ(std::filesystem::file_size(wav), 44 + 2 * back.samples.size());
    // Up to the header last written: this disk refuses even the header's overwrite once full, so
    // the frames of the write that failed go (at most a buffer of them).
    EXPECT_LE(back.samples.size(), (c.room - 44) / 2);
    EXPECT_GT(back.samples.size(), (c.room - 44) / 2 - 32768);
    EXPECT_TRUE(std::equal(back.samples.begin(), back.samples.end(), sound.begin()));
  }
}

TEST(LiveCapture, SaveWavIsAskedAboutAndRefusedAsTheOutputFilesAre) {
  TempDir dir;
  const std::string wav = dir.Write("rec.wav", std::vector<std::uint8_t>{1, 2, 3});
  {
    Live live;
    live.sim.Answer("n");
    EXPECT_EQ(live.Run({dir / "back.prg", "60", "-is", "--save-wav", wav}), pc::kExitOk);
    EXPECT_NE(live.sim.transcript.find(wav + "  already exists, overwrite file (Y/N) ?n"),
              std::string::npos)
        << live.sim.transcript;
    EXPECT_EQ(dir.Read("rec.wav"), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  {
    // The output file's name, and it does not exist yet: refused before any question.
    Live live;
    EXPECT_EQ(live.Run({dir / "same.prg", "60", "-is", "--save-wav", dir / "same.prg"}),
              pc::kExitError);
    EXPECT_NE(live.sim.transcript.find("same.prg - is the output file as well"), std::string::npos)
        << live.sim.transcript;
    EXPECT_EQ(live.r.soundCard.card, nullptr);
  }
  {
    Live live;
    EXPECT_EQ(live.Run({"-v", "-is", "--save-wav", dir / "no/such/folder.wav"}), pc::kExitError);
    EXPECT_NE(live.sim.transcript.find("folder.wav - is not a valid filename"), std::string::npos)
        << live.sim.transcript;
  }
}

TEST(LiveCapture, WithoutACardTheRunStopsBeforeTheFirstQuestion) {
  TempDir dir;
  dir.Write("old.prg", std::vector<std::uint8_t>{1, 8, 0});
  Live live;
  live.sim.sound.present = false;
  EXPECT_EQ(live.Run({dir / "old.prg", "60", "-is", "--device", "hw:1"}), pc::kExitError);
  EXPECT_EQ(live.sim.transcript, "\nNo sound card found - \"hw:1\": no sound card in this PC\n");
  EXPECT_EQ(live.sim.sound.device, "hw:1");
  EXPECT_EQ(live.sim.bells, 1);
}

}  // namespace
