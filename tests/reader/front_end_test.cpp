// tapeget's command line, its refusals and the load start, run on the simulated PC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using reader_test::ReaderRun;
using reader_test::TapFile;

constexpr pc::TimerClocks kMillisecond = pc::kTimerInputClock / 1000;

// Parameters naming "@name" stand for that file in the run's folder.
std::vector<std::string> InFolder(const ReaderRun& run, std::vector<std::string> params) {
  for (std::string& p : params) {
    if (!p.empty() && p[0] == '@') p = run.dir / p.substr(1);
  }
  return params;
}

// A showing mode ends on Esc; the key comes late enough for a file to have started playing.
void EscLater(ReaderRun& run) {
  run.sim.KeyAt(20 * kMillisecond, {pc::kScanEsc, 27, true});
}

std::string Label(const std::vector<std::string>& params) {
  std::string text;
  for (const std::string& p : params) text += "[" + p + "]";
  return text;
}

const char kUsageLine[] = "Usage: TAPEGET filename [speed | -m | -a] -i[1,2,3,w,t] inputfile\n";

// Command lines that end the run before any load.
TEST(ReaderCommandLine, FormsThatEndTheRun) {
  struct Case {
    std::vector<std::string> params;
    int exitCode;
    const char* shown;  // a part of the transcript; nullptr: none is checked
    int bells;
  } cases[] = {
      {{}, pc::kExitUsage, kUsageLine, 0},
      {{"a", "b", "c", "d", "e"}, pc::kExitUsage, kUsageLine, 0},
      // Four parameters only with a file option third.
      {{"game.prg", "60", "-i2", "x"}, pc::kExitUsage, kUsageLine, 0},
      {{"/?"}, pc::kExitOk, kUsageLine, 0},
      {{"-?"}, pc::kExitOk, kUsageLine, 0},
      {{"/h"}, pc::kExitOk, kUsageLine, 0},
      {{"-H"}, pc::kExitOk, kUsageLine, 0},
      {{"--help"}, pc::kExitOk, kUsageLine, 0},
      {{"--version"}, pc::kExitOk, "tapeget 1.0\n", 0},
      // A long option anywhere; after "--" every word is positional.
      {{"game.prg", "--version", "0"}, pc::kExitOk, "tapeget 1.0\n", 0},
      {{"--", "--version", "0"}, pc::kExitUsage, "\nInvalid speed !\n", 1},
      {{"game.prg", "60", "--colour"}, pc::kExitUsage, "unknown option --colour\n", 1},
      // The DOS spellings only alone: with a second parameter "/?" is an output name.
      {{"/?", "0"}, pc::kExitUsage, "\nInvalid speed !\n", 1},
      // An empty second parameter reads as 0.
      {{"game.prg"}, pc::kExitUsage, "\nInvalid speed !\n", 1},
      {{"game.prg", "0"}, pc::kExitUsage, "\nInvalid speed !\n", 1},
      {{"game.prg", "60x"}, pc::kExitUsage, "\nInvalid speed !\n", 1},
      // In the load forms the file option belongs in the third place.
      {{"game.prg", "-iw", "x.wav"}, pc::kExitUsage, "\nInvalid speed !\n", 1},
      {{"-m", "60", "-it", "@x.tap"}, pc::kExitOk, "\nSpeed is: 60\n", 0},
      {{"-m", "300", "-it", "@x.tap"}, pc::kExitOk, "\nSpeed is: 79\n", 0},
      {{"-M", "$3c", "-IT", "@x.tap"}, pc::kExitOk, "\nSpeed is: 60\n", 0},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    run.dir.Write("x.tap", TapFile({48, 66, 86}));
    EscLater(run);
    const auto params = InFolder(run, c.params);
    EXPECT_EQ(run.Run(params), c.exitCode) << Label(c.params) << run.Transcript();
    if (c.shown) {
      EXPECT_NE(run.Transcript().find(c.shown), std::string::npos) << Label(c.params);
    }
    EXPECT_EQ(run.sim.bells, c.bells) << Label(c.params);
  }
}

TEST(ReaderCommandLine, UsageTextInFull) {
  ReaderRun run;
  EXPECT_EQ(run.Run({}), pc::kExitUsage);
  EXPECT_EQ(run.Transcript(),
            "TAPEGET - reads Commodore tape signal into program files\n"
            "\n"
            "Usage: TAPEGET filename [speed | -m | -a] -i[1,2,3,w,t] inputfile\n"
            "   or: TAPEGET [-pc | -v | -m speed] -i[1,2,3,w,t] inputfile\n"
            "\n"
            "filename = game.t64, game.p00, game.prg  etc.\n"
            "speed = speed, 1 - 100\n"
            "-m = manual calibration and load\n"
            "-a = automatic calibration and load\n"
            "-i = input (1=LPT1, 2=LPT2, 3=LPT3, w=WAV file, t=TAP file)\n"
            "inputfile = WAV filename or TAP filename (optional)\n"
            "-v = view data\n"
            "-pc = send data to the PC speaker\n"
            "\n"
            "Options, anywhere on the command line (each answers its question):\n"
            "  --title TITLE    the title of a new T64 image (an existing one keeps its own)\n"
            "  --entries N      the number of entries of a new T64 image, 1 to 99\n"
            "  --overwrite      write an existing PRG or P00 file (or the --save-wav file) anew\n"
            "  --invert         invert the signal of a WAV file (-iw) or the sound card (-is)\n"
            "  --no-invert      do not invert the signal of a WAV file or the sound card\n"
            "  --yes            yes to every confirmation\n"
            "  --device NAME    the sound card to record from with -is (ALSA's name: default)\n"
            "  --save-wav FILE  also write what the sound card records (-is) to a WAV file\n"
            "  --help           this text\n"
            "  --version        the program's version\n");
}

// An unchanged calibration speed of 5 means "not set": nothing is printed.
TEST(ReaderCommandLine, CalibrationOnlyAtTheNotSetSpeedPrintsNothing) {
  for (const char* speed : {"3", "5", "x"}) {
    ReaderRun run;
    run.dir.Write("x.tap", TapFile({48, 66, 86}));
    EscLater(run);
    EXPECT_EQ(run.Run({"-m", speed, "-it", run.dir / "x.tap"}), pc::kExitOk) << speed;
    EXPECT_EQ(run.Transcript().find("Speed is"), std::string::npos) << speed;
    EXPECT_EQ(run.r.settings.CalibrationSpeed, reader::kCalibrationSpeedNotSet) << speed;
  }
}

TEST(ReaderCommandLine, ViewStartsAt57WhateverTheSecondParameter) {
  ReaderRun run;
  run.dir.Write("x.tap", TapFile({48, 66, 86}));
  EscLater(run);
  EXPECT_EQ(run.Run({"-v", "30", "-it", run.dir / "x.tap"}), pc::kExitOk);
  EXPECT_EQ(run.r.settings.CalibrationSpeed, 57);
  EXPECT_TRUE(run.r.settings.TapSource);
  EXPECT_EQ(run.r.settings.Param3, "-IW");
  EXPECT_EQ(run.r.source, reader::SourceKind::TapFile);
}

// The load forms: the command line returns with the run's settings.
TEST(ReaderCommandLine, LoadForms) {
  struct Case {
    std::vector<std::string> params;
    std::uint16_t speed;
    std::uint8_t calibrationSpeed;
    bool autoCalibrate;
    std::uint8_t outputKind;
    std::uint16_t statusPort;
  } cases[] = {
      {{"game.prg", "120"}, 89, 79, false, reader::kOutputPrg, 0x379},
      {{"game.prg", "89"}, 89, 79, false, reader::kOutputPrg, 0x379},
      {{"game.prg", "1"}, 1, 5, false, reader::kOutputPrg, 0x379},
      {{"game.prg", "$3C"}, 60, 60, false, reader::kOutputPrg, 0x379},
      // Negative, taken as unsigned, and too large for 32 bits: above every limit.
      {{"game.prg", "-5"}, 89, 79, false, reader::kOutputPrg, 0x379},
      {{"game.prg", "99999999999"}, 89, 79, false, reader::kOutputPrg, 0x379},
      {{"game.prg", "70000"}, 89, 79, false, reader::kOutputPrg, 0x379},
      {{"game.prg", "-m"}, 0, 5, true, reader::kOutputPrg, 0x379},
      {{"game.prg", "-A"}, 0, 5, true, reader::kOutputPrg, 0x379},
      // Help only as the one parameter; otherwise it is an output name.
      {{"/?", "60"}, 60, 60, false, reader::kOutputOther, 0x379},
      {{"Game.P07", "60"}, 60, 60, false, reader::kOutputP00, 0x379},
      {{"game.p99", "60"}, 60, 60, false, reader::kOutputP00, 0x379},
      {{"game.pxy", "60"}, 60, 60, false, reader::kOutputOther, 0x379},
      {{"game.p00.bin", "60"}, 60, 60, false, reader::kOutputOther, 0x379},
      {{"game.t64", "60"}, 60, 60, false, reader::kOutputT64, 0x379},
      {{"game.raw", "60"}, 60, 60, false, reader::kOutputRaw, 0x379},
      {{"game.prg", "60", "-i2"}, 60, 60, false, reader::kOutputPrg, 0x279},
      {{"game.prg", "60", "-it", "x.tap"}, 60, 60, false, reader::kOutputPrg, 0x379},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    EXPECT_EQ(run.Do([&] { reader::ParseReaderCommandLine(run.r, c.params); }), pc::kExitOk)
        << Label(c.params) << run.Transcript();
    const reader::ReaderSettings& s = run.r.settings;
    EXPECT_EQ(s.speed, c.speed) << Label(c.params);
    EXPECT_EQ(s.CalibrationSpeed, c.calibrationSpeed) << Label(c.params);
    EXPECT_EQ(s.AutoCalibrate, c.autoCalibrate) << Label(c.params);
    EXPECT_EQ(s.OutputKind, c.outputKind) << Label(c.params);
    EXPECT_EQ(s.LptStatusPort, c.statusPort) << Label(c.params);
    EXPECT_EQ(run.Transcript(), "") << Label(c.params);
  }
}

TEST(ReaderCommandLine, NamesKeepTheirTypedSpelling) {
  ReaderRun run;
  const std::vector<std::string> params = {"Out/Game.prg", "-a", "-it", "In/Tape.tap"};
  EXPECT_EQ(run.Do([&] { reader::ParseReaderCommandLine(run.r, params); }), pc::kExitOk);
  EXPECT_EQ(run.r.settings.Param1, "OUT/GAME.PRG");
  EXPECT_EQ(run.r.settings.typed, params);
  EXPECT_EQ(run.r.settings.SignalFileArg, "In/Tape.tap");
}

// Printer-port options: the third parameter's port is checked first, the second's is checked last
// and stays; "-pc" reads a printer port whatever file option follows.
TEST(ReaderCommandLine, PortOptionsInTheShowingModes) {
  struct Case {
    std::vector<std::string> params;
    std::uint16_t statusPort;
  } cases[] = {
      {{"-v", "-i3", "-i2"}, 0x3BD},
      {{"-v", "-i2", "-i3"}, 0x279},
      {{"-pc", "-iw"}, 0x379},
      {{"-pc", "-i3"}, 0x3BD},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    run.sim.SetPrinterPorts({pc::kLpt1Base, pc::kLpt2Base, pc::kLpt3Base});
    EscLater(run);
    EXPECT_EQ(run.Run(c.params), pc::kExitOk) << Label(c.params) << run.Transcript();
    EXPECT_EQ(run.r.settings.LptStatusPort, c.statusPort) << Label(c.params);
    EXPECT_EQ(run.r.source, reader::SourceKind::PrinterPort) << Label(c.params);
    EXPECT_FALSE(run.r.settings.FileSource) << Label(c.params);
  }
}

// A printer port the PC does not have ends the run at once: sampling it would wait for ever.
TEST(ReaderCommandLine, MissingPrinterPorts) {
  struct Case {
    const char* label;
    std::vector<std::uint16_t> ports;
    std::vector<std::string> params;
    std::vector<std::string> answers;
    int exitCode;
    const char* shown;
    std::uint16_t statusPort;  // when the run goes on
  } cases[] = {
      {"no port, default LPT1 in a load",
       {},
       {"game.prg", "60"},
       {},
       pc::kExitError,
       "\nYour computer doesn't appear to have an LPT1 port\n",
       0},
      {"no port, default LPT1 in the view",
       {},
       {"-v"},
       {},
       pc::kExitError,
       "\nYour computer doesn't appear to have an LPT1 port\n",
       0},
      {"no port, speaker echo",
       {},
       {"-pc"},
       {},
       pc::kExitError,
       "\nYour computer doesn't appear to have an LPT1 port\n",
       0},
      {"LPT3 named but missing",
       {pc::kLpt1Base, pc::kLpt2Base},
       {"game.prg", "60", "-i3"},
       {},
       pc::kExitError,
       "\nYour computer doesn't appear to have an LPT3 port\n",
       0},
      // A port listed at a standard address in another slot can still be used, after asking.
      {"LPT2's address listed as LPT1, no",
       {pc::kLpt2Base},
       {"game.prg", "60", "-i2"},
       {"n"},
       pc::kExitOk,
       "\nYour computer doesn't appear to have an LPT2 port\nContinue (Y/N) ?n\n",
       0},
      {"LPT2's address listed as LPT1, yes",
       {pc::kLpt2Base},
       {"game.prg", "60", "-i2"},
       {"y"},
       pc::kExitOk,
       "Continue (Y/N) ?y\n",
       0x279},
      // Any standard address is accepted in any slot.
      {"LPT1 at LPT2's address",
       {pc::kLpt2Base},
       {"game.prg", "60", "-i1"},
       {},
       pc::kExitOk,
       nullptr,
       0x279},
  };
  for (const Case& c : cases) {
    ReaderRun run;
    run.sim.SetPrinterPorts(c.ports);
    for (const std::string& a : c.answers) run.sim.Answer(a);
    EXPECT_EQ(run.Do([&] { reader::ParseReaderCommandLine(run.r, c.params); }), c.exitCode)
        << c.label << run.Transcript();
    if (c.shown) {
      EXPECT_NE(run.Transcript().find(c.shown), std::string::npos) << c.label;
    }
    EXPECT_EQ(run.sim.bells, c.exitCode == pc::kExitError ? 1 : 0) << c.label;
    if (c.statusPort != 0) {
      EXPECT_EQ(run.r.settings.LptStatusPort, c.statusPort) << c.label;
    }
  }
}

TEST(ReaderCommandLine, AFileSourceNeedsNoPrinterPort) {
  ReaderRun run;
  run.sim.SetPrinterPorts({});
  run.dir.Write("x.tap", TapFile({48, 66, 86}));
  EXPECT_EQ(run.Do([&] {
    reader::ParseReaderCommandLine(run.r, {"game.prg", "60", "-it", run.dir / "x.tap"});
  }),
            pc::kExitOk);
  EscLater(run);
  EXPECT_EQ(run.Run({"-v", "-it", run.dir / "x.tap"}), pc::kExitOk) << run.Transcript();
  EXPECT_EQ(run.sim.bells, 0);
}

TEST(ReaderRunStart, AChangedExecutableStopsTheRunBeforeTheCommandLine) {
  ReaderRun run;
  run.dir.Write("tapeget", {0x7F, 'E', 'L', 'F', 0, 0, 0, 0});
  run.sim.pc.executablePath = run.dir / "tapeget";
  EXPECT_EQ(run.Run({"game.prg", "60"}), pc::kExitError);
  EXPECT_EQ(run.Transcript(),
            "Internal error detected !\nFile size is incorrect, maybe a virus attack ?\n");
  EXPECT_EQ(run.sim.bells, 1);
}

// A whole run on a TAP file without a block: the buffer is allocated, the load screen shown. A
// tape without a program ends at the end of the file with nothing saved: said, and exit 1, since
// nothing the user asked for was done.
TEST(ReaderRunStart, ALoadFromAnEmptyTapeEndsAtTheEndOfTheFile) {
  ReaderRun run;
  run.dir.Write("x.tap", TapFile(std::vector<std::uint8_t>(500, 48)));
  run.r.decoder.DataBuffer.clear();
  EXPECT_EQ(run.Run({run.dir / "Game.prg", "60", "-it", run.dir / "x.tap"}), pc::kExitError)
      << run.Transcript();
  bool said = false;
  for (int row = 1; row <= 25; ++row) {
    said = said || run.sim.Row(row).find("The signal ended before a program was read.") !=
                       std::string::npos;
  }
  EXPECT_TRUE(said);
  EXPECT_EQ(run.r.decoder.DataBuffer.size(), reader::kDataBufferSize);
  EXPECT_TRUE(run.r.settings.InputEnded);
  EXPECT_EQ(run.Transcript().find("TAP file ?"), std::string::npos);
  EXPECT_NE(run.Transcript().find("PRESS PLAY ON TAPE\nOK\nSEARCHING\n"), std::string::npos);
  EXPECT_FALSE(run.dir.Exists("Game.prg"));
  EXPECT_EQ(run.sim.pc.Files().OpenCount(), 0u);
}

TEST(ReaderStartLoading, SpeedGivenOpensTheFileAndShowsTheLoadScreen) {
  ReaderRun run;
  std::vector<std::uint8_t> pulses = {47};
  pulses.resize(60, 66);
  run.dir.Write("x.tap", TapFile(pulses));
  std::uint8_t first = 0;
  EXPECT_EQ(run.Do([&] {
    reader::ParseReaderCommandLine(run.r, {"game.prg", "60", "-it", run.dir / "x.tap"});
    reader::StartLoading(run.r);
    first = reader::NextPulse(run.r);
  }),
            pc::kExitOk);
  EXPECT_EQ(first, 94);  // byte 20, the first pulse
  EXPECT_EQ(run.r.settings.Param3, "-IW");
  EXPECT_TRUE(run.r.settings.TapSource);
  EXPECT_EQ(run.sim.Row(1).substr(0, 18), "PRESS PLAY ON TAPE");
  EXPECT_EQ(run.sim.Row(3).substr(0, 9), "SEARCHING");
  EXPECT_EQ(run.sim.pc.vga.overscan, 12);
  EXPECT_TRUE(run.sim.pc.vga.CursorHidden());
}

TEST(ReaderStartLoading, NoNameAsksForTheFileAndAnEmptyAnswerEnds) {
  ReaderRun run;
  run.sim.Answer("");
  EXPECT_EQ(run.Do([&] {
    reader::ParseReaderCommandLine(run.r, {"game.prg", "60", "-iw"});
    reader::StartLoading(run.r);
  }),
            pc::kExitOk);
  EXPECT_EQ(run.Transcript(), "\nWAV file ?\n");
  EXPECT_EQ(run.sim.bells, 0);
}

// After the manual calibration the load waits for Enter, then starts at the first pulse again
// with the speed left on the screen; from then on Esc and the end of the file stop it.
TEST(ReaderStartLoading, ManualCalibrationThenEnterStartsAtTheFirstPulse) {
  ReaderRun run;
  std::vector<std::uint8_t> pulses = {47};
  pulses.resize(60, 66);
  run.dir.Write("x.tap", TapFile(pulses));
  EscLater(run);
  const pc::TimerClocks enterAt = 40 * kMillisecond;
  run.sim.KeyAt(enterAt, {pc::kScanEnter, 13, true});
  std::uint8_t first = 0;
  EXPECT_EQ(run.Do([&] {
    reader::ParseReaderCommandLine(run.r, {"game.prg", "-m", "-it", run.dir / "x.tap"});
    reader::StartLoading(run.r);
    first = reader::NextPulse(run.r);
  }),
            pc::kExitOk)
      << run.Transcript();
  const reader::ReaderSettings& s = run.r.settings;
  EXPECT_EQ(first, 94);
  EXPECT_EQ(s.Param2, "");
  EXPECT_FALSE(s.AutoCalibrate);
  EXPECT_EQ(s.speed, s.CalibrationSpeed);
  EXPECT_GE(run.sim.now, enterAt);
  EXPECT_NE(run.Transcript().find("\n\n Press [Enter] to start loading"), std::string::npos);
  EXPECT_EQ(run.sim.Row(1).substr(0, 18), "PRESS PLAY ON TAPE");
}

// Esc pressed anew at the wait for Enter leaves the program without loading; the Esc that ended
// the calibration screen, still held or released, does not (the test above).
TEST(ReaderStartLoading, EscAtTheWaitForEnterLeavesWithoutLoading) {
  ReaderRun run;
  run.dir.Write("x.tap", TapFile(std::vector<std::uint8_t>(60, 66)));
  EscLater(run);
  run.sim.KeyAt(30 * kMillisecond, {pc::kScanEsc, 27, false});
  run.sim.KeyAt(40 * kMillisecond, {pc::kScanEsc, 27, true});
  bool loaded = false;
  EXPECT_EQ(run.Do([&] {
    reader::ParseReaderCommandLine(run.r, {"game.prg", "-m", "-it", run.dir / "x.tap"});
    reader::StartLoading(run.r);
    loaded = true;
  }),
            pc::kExitOk);
  EXPECT_FALSE(loaded);
  EXPECT_GE(run.sim.now, 40 * kMillisecond);
  EXPECT_NE(run.Transcript().find(" Press [Enter] to start loading"), std::string::npos);
  EXPECT_FALSE(run.dir.Exists("game.prg"));
}

}  // namespace
