// Signal files: the checks and messages of OpenSignalFile, TAP bytes and WAV cycles to pulse
// lengths, the buffer, and what the end of the file does in each mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using reader_test::ReaderRun;
using reader_test::TapFile;
using reader_test::WavFile;

// `count` pulses through NextPulse, as the decoder takes them.
std::vector<int> Pulses(ReaderRun& run, int count, int* exitCode = nullptr) {
  std::vector<int> got;
  const int code = run.Do([&] {
    for (int i = 0; i < count; ++i) got.push_back(reader::NextPulse(run.r));
  });
  if (exitCode) *exitCode = code;
  return got;
}

TEST(TapSource, BytesToPulseLengths) {
  struct Row {
    std::uint8_t byte;
    int length;
  } rows[] = {
      {0, 0},    {1, 226},  {2, 229},  {3, 232},  {4, 234},   {5, 237}, {6, 240}, {7, 242},
      {8, 245},  {9, 248},  {10, 251}, {11, 253}, {12, 0},    {13, 3},  {47, 94}, {48, 97},
      {65, 143}, {66, 146}, {86, 200}, {87, 202}, {106, 254}, {107, 0}, {108, 3}, {255, 144},
  };
  std::vector<std::uint8_t> bytes;
  for (const Row& row : rows) bytes.push_back(row.byte);
  ReaderRun run;
  ASSERT_EQ(run.UseTap("t.tap", TapFile(bytes)), pc::kExitOk);
  const std::vector<int> got = Pulses(run, static_cast<int>(bytes.size()));
  ASSERT_EQ(got.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(got[i], rows[i].length) << "TAP byte " << int{rows[i].byte};
  }
}

// From version 1 on a 0 is followed by the stretch's length: one stretch without pulses.
TEST(TapSource, ZeroWithALengthIsOneStretchFromVersion1) {
  const std::vector<std::uint8_t> bytes = {48, 0, 0x10, 0x27, 0x00, 66, 0, 0x40, 0x1F, 0, 86};
  struct Case {
    std::uint8_t version;
    std::vector<std::uint8_t> bytes;
    std::vector<int> lengths;
  } cases[] = {
      {0, bytes, {97, 0, 11, 73, 0, 146, 0, 140, 51, 0, 200}},
      {1, bytes, {97, 0, 146, 0, 200}},
      // Half-waves: two bytes a pulse, unequal halves too; a stretch cuts the pulse it falls in;
      // a pulse longer than a byte holds is none to the 8-bit classes.
      {2,
       {24, 24, 0, 0x10, 0x27, 0x00, 30, 36, 43, 0, 0x40, 0x1F, 0, 43, 43, 200, 100},
       {97, 0, 146, 0, 200, 0}},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    ASSERT_EQ(run.UseTap("t.tap", TapFile(c.bytes, c.version)), pc::kExitOk);
    EXPECT_EQ(Pulses(run, static_cast<int>(c.lengths.size())), c.lengths)
        << "version " << int{c.version};
  }
}

// The 26000-byte buffer: a file longer than one buffer gives every byte once, in order, and then
// the end of the file stops the load, closing the file.
TEST(TapSource, EveryByteAcrossRefillsThenTheEndStopsTheLoad) {
  std::vector<std::uint8_t> bytes(reader::kInputBufferSize * 2 + 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 3 == 0) ? 48 : 66;
  ReaderRun run;
  run.r.settings.Param1 = "GAME.PRG";
  run.r.settings.Param2 = "60";
  ASSERT_EQ(run.UseTap("t.tap", TapFile(bytes)), pc::kExitOk);
  int exitCode = -1;
  const std::vector<int> got = Pulses(run, static_cast<int>(bytes.size()) + 10, &exitCode);
  EXPECT_EQ(exitCode, pc::kExitError);  // the end of the file, with nothing read from it
  ASSERT_EQ(got.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(got[i], bytes[i] == 48 ? 97 : 146) << "pulse " << i;
  }
  EXPECT_TRUE(run.r.settings.InputEnded);
  EXPECT_EQ(run.sim.pc.Files().OpenCount(), 0u);
}

// In the view and calibration modes the file plays again from byte 32, 12 pulses into a TAP
// file's data; in a load after a manual calibration the end of the file stops the load.
TEST(TapSource, ReplaysFromByte32WhileAModeShowsTheSignal) {
  std::vector<std::uint8_t> bytes(30);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(20 + i);
  for (const char* param1 : {"-V", "-M"}) {
    ReaderRun run;
    run.r.settings.Param1 = param1;
    ASSERT_EQ(run.UseTap("t.tap", TapFile(bytes)), pc::kExitOk);
    const std::vector<int> got = Pulses(run, 30 + 20);
    ASSERT_EQ(got.size(), 50u) << param1;
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(got[30 + i], got[12 + i % 18]) << param1 << " after the end, pulse " << i;
    }
    EXPECT_FALSE(run.r.settings.InputEnded);
  }
}

// A file that ends before byte 33 has nothing to replay: every pulse is "no pulse", and Esc is
// still seen after each of them.
TEST(FileSources, AFileTooShortToReplayGivesNoPulseAndEscEnds) {
  struct Case {
    const char* label;
    bool tap;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"TAP of 5 pulses", true, TapFile({48, 66, 86, 48, 66})},
      {"TAP of its header alone", true, TapFile({})},
      {"WAV of its header alone", false, WavFile({}, 44100)},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    run.r.settings.Param1 = "-V";
    run.r.settings.Param2 = "-IW";
    const int opened = c.tap ? run.UseTap("f", c.file) : run.UseWav("f", c.file);
    ASSERT_EQ(opened, pc::kExitOk) << c.label;
    std::vector<int> got = Pulses(run, 1000);
    ASSERT_EQ(got.size(), 1000u) << c.label;
    got.erase(got.begin(), got.begin() + (c.tap ? 5 : 0));
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size())) << c.label;
    EXPECT_TRUE(run.r.pulses.PulseLost) << c.label;
    run.sim.pc.KeyEvent(pc::kScanEsc, 27, true);
    int exitCode = -1;
    Pulses(run, 1, &exitCode);
    EXPECT_EQ(exitCode, pc::kExitOk) << c.label;
  }
}

// Samples without a crossing: in a mode that replays the file the search gives no pulse after
// one pass instead of searching for ever; in a load it ends at the end of the file, or at Esc.
TEST(WavSource, ConstantSamplesNeverHoldTheSearch) {
  const std::vector<std::uint8_t> flat(60000, 128);
  {
    ReaderRun run;
    run.r.settings.Param1 = "-V";
    ASSERT_EQ(run.UseWav("flat.wav", WavFile(flat)), pc::kExitOk);
    EXPECT_EQ(Pulses(run, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(run.r.settings.InputEnded);
  }
  {
    ReaderRun run;
    run.r.settings.Param1 = "GAME.PRG";
    run.r.settings.Param2 = "60";
    ASSERT_EQ(run.UseWav("flat.wav", WavFile(flat)), pc::kExitOk);
    int exitCode = -1;
    EXPECT_TRUE(Pulses(run, 1, &exitCode).empty());
    EXPECT_EQ(exitCode, pc::kExitError);  // the end of the file, with nothing read from it
    EXPECT_TRUE(run.r.settings.InputEnded);
  }
  {
    ReaderRun run;
    run.r.settings.Param1 = "GAME.PRG";
    run.r.settings.Param2 = "60";
    ASSERT_EQ(run.UseWav("flat.wav", WavFile(flat)), pc::kExitOk);
    run.sim.pc.KeyEvent(pc::kScanEsc, 27, true);
    int exitCode = -1;
    EXPECT_TRUE(Pulses(run, 1, &exitCode).empty());
    EXPECT_EQ(exitCode, pc::kExitOk);
    EXPECT_FALSE(run.r.settings.InputEnded);  // stopped by the key, inside the file
  }
}

// A cycle's time counts 441000 x 10 / 13 units a second at every rate, less 39.3 units: 20
// samples at 44100 Hz are 153.8 units and give 115; the same square wave at every other rate gives
// the same on average. At 96000 and 192000 Hz a cycle is no whole number of samples, and a hard
// edge between two samples tells nothing of where between them it was: each length is within a
// sample's time.
TEST(WavSource, CycleLengthScaledByTheExactRate) {
  for (const std::uint32_t rate : {22050u, 44100u, 88200u, 96000u, 192000u}) {
    std::vector<std::uint8_t> samples;
    // Sample n lies n x 44100 / rate samples of 44100 Hz into the wave, whose cycle is 20 of them.
    const std::uint64_t cycle = 20 * std::uint64_t{rate};
    for (std::uint64_t n = 0; n < rate / 10; ++n) {
      samples.push_back((n * 44100) % cycle < cycle / 2 ? 200 : 56);
    }
    ReaderRun run;
    ASSERT_EQ(run.UseWav("sq.wav", WavFile(samples, rate)), pc::kExitOk) << rate;
    const std::vector<int> got = Pulses(run, 200);
    const double sample = 441000.0 * 10 / 13 / rate;
    double sum = 0;
    for (std::size_t k = 2; k < got.size(); ++k) {
      EXPECT_NEAR(got[k], 115, 1 + sample) << rate << " Hz, " << k;
      sum += got[k];
    }
    EXPECT_NEAR(sum / static_cast<double>(got.size() - 2), 20 * 100.0 / 13 - 39.3, 0.5)
        << rate << " Hz";
  }
}

// Named on the command line: the message, a beep and the end of the run.
TEST(OpenSignalFile, RefusalsOfACommandLineName) {
  std::vector<std::uint8_t> notTap = TapFile({48});
  notTap[3] = '_';
  std::vector<std::uint8_t> notWav = WavFile({128});
  notWav[9] = 'X';
  struct Case {
    const char* label;
    bool tap;
    std::vector<std::uint8_t> file;  // empty: none is made
    const char* message;             // after the name
  } cases[] = {
      {"missing", true, {}, nullptr},
      {"not a TAP", true, notTap, " - is not a valid TAP file"},
      {"empty TAP", true, {1}, " - is not a valid TAP file"},
      {"not a WAV", false, notWav, " - is not a valid WAV file"},
      {"no audio file at all",
       false,
       {'n', 'o', 't', 'h', 'i', 'n', 'g'},
       " - is not a valid WAV file"},
      {"rate 0", false, WavFile({128}, 0), " - is not a WAV file of 1730 to 441000 Hz"},
      {"rate 1729", false, WavFile({128}, 1729), " - is not a WAV file of 1730 to 441000 Hz"},
      {"rate 441001", false, WavFile({128}, 441001), " - is not a WAV file of 1730 to 441000 Hz"},
      {"rate 2^32-1", false, WavFile({128}, 0xFFFFFFFF),
       " - is not a WAV file of 1730 to 441000 Hz"},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    const std::string path = run.dir / "Signal.File";
    if (!c.file.empty()) run.dir.Write("Signal.File", c.file);
    run.r.settings.TapSource = c.tap;
    run.r.settings.SignalFileArg = path;
    EXPECT_EQ(run.Do([&] { reader::OpenSignalFile(run.r); }), pc::kExitError) << c.label;
    const std::string expected =
        c.message ? "\n" + path + c.message + "\n" : "\nFile not found - " + path + "\n";
    EXPECT_EQ(run.Transcript(), expected) << c.label;
    EXPECT_EQ(run.sim.bells, 1) << c.label;
    EXPECT_EQ(run.sim.pc.Files().OpenCount(), 0u) << c.label;
  }
}

TEST(OpenSignalFile, RatesAtTheLimitsAreAccepted) {
  for (std::uint32_t rate : {1730u, 22050u, 44100u, 96000u, 441000u}) {
    ReaderRun run;
    ASSERT_EQ(run.UseWav("w.wav", WavFile({128}, rate)), pc::kExitOk) << rate;
    EXPECT_EQ(run.r.audio.source->Rate(), rate);
    EXPECT_EQ(run.r.source, reader::SourceKind::WavFile);
  }
}

// A RIFF file whose samples libsndfile cannot decode (a format tag it does not know) says so, with
// libsndfile's reason.
TEST(OpenSignalFile, AWavFileOfAnUnknownSampleFormatIsRefusedWithTheReason) {
  std::vector<std::uint8_t> file = WavFile(std::vector<std::uint8_t>(100, 128), 44100, 2, 2);
  file[20] = 0x34;  // the format tag
  file[21] = 0x12;
  ReaderRun run;
  run.dir.Write("odd.wav", file);
  run.r.settings.SignalFileArg = run.dir / "odd.wav";
  EXPECT_EQ(run.Do([&] { reader::OpenSignalFile(run.r); }), pc::kExitError);
  EXPECT_EQ(run.Transcript().rfind(
                "\n" + run.dir / "odd.wav" + " - is not a WAV file tapeget can read (", 0),
            0u)
      << run.Transcript();
  EXPECT_EQ(run.sim.pc.Files().OpenCount(), 0u);
}

// A typed name that fails is asked for again, and the next one may be right.
TEST(OpenSignalFile, TypedNamesAreAskedAgain) {
  ReaderRun run;
  run.dir.Write("bad.tap", {'n', 'o'});
  run.dir.Write("Good.tap", TapFile({48, 66}));
  run.r.settings.TapSource = true;
  run.sim.Answers({run.dir / "missing.tap", run.dir / "bad.tap", run.dir / "Good.tap"});
  EXPECT_EQ(run.Do([&] { reader::OpenSignalFile(run.r); }), pc::kExitOk);
  EXPECT_EQ(run.Transcript(), "\nTAP file ?" + run.dir / "missing.tap" + "\n\nFile not found - " +
                                  run.dir / "missing.tap" + "\n\nTAP file ?" + run.dir / "bad.tap" +
                                  "\n\n" + run.dir / "bad.tap" + " - is not a valid TAP file\n" +
                                  "\nTAP file ?" + run.dir / "Good.tap" + "\n\n");
  EXPECT_EQ(run.sim.bells, 2);
  EXPECT_EQ(run.r.settings.SignalFileName, run.dir / "Good.tap");
  EXPECT_TRUE(run.r.settings.FileSource);
  EXPECT_EQ(Pulses(run, 2), (std::vector<int>{97, 146}));
  EXPECT_EQ(run.sim.pc.Files().OpenCount(), 1u);
}

// Only the automatic-calibration load asks, and only for a WAV file.
TEST(OpenSignalFile, PolarityQuestion) {
  struct Case {
    const char* param2;
    bool tap;
    const char* answer;  // nullptr: no question
    std::uint8_t mask;
  } cases[] = {
      {"-A", false, "y", 0x00}, {"-A", false, "Yes", 0x00},   {"-A", false, "", 0xFF},
      {"-A", false, "n", 0xFF}, {"60", false, nullptr, 0xFF}, {"-A", true, nullptr, 0xFF},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    run.r.settings.Param2 = c.param2;
    if (c.answer) run.sim.Answer(c.answer);
    const int code = c.tap ? run.UseTap("f", TapFile({48})) : run.UseWav("f", WavFile({128}));
    EXPECT_EQ(code, pc::kExitOk) << c.param2 << " " << (c.answer ? c.answer : "-");
    const bool asked = run.Transcript().find("Change signal polarity (Y/N) ?") != std::string::npos;
    EXPECT_EQ(asked, c.answer != nullptr) << c.param2;
    EXPECT_EQ(run.r.settings.PolarityMask, c.mask) << c.param2;
  }
}

}  // namespace
