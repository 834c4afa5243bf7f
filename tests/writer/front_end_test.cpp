// tapeout's command line and output-file questions, run on the simulated PC.

#include <algorithm>
#include <filesystem>

#include "common/text.h"
#include "front_end_fixture.h"

using frontend_test::Count;
using frontend_test::Prg;
using frontend_test::TempDir;
using frontend_test::WriterRun;

namespace {

// The smallest TAP file that is accepted for appending: the 12-byte signature, version 1 and a
// zero length field, 20 bytes in all with no pulses.
const std::vector<std::uint8_t> kTapHeader = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R',
                                              'A', 'W', 1,   0,   0,   0,   0,   0,   0,   0};

TEST(WriterUsage, WrongParameterCountShowsUsageAndExitsWith2) {
  // No parameter and four parameters lie just outside the accepted range of one to three.
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{}, std::vector<std::string>{"a.prg", "-pc", "-o1", "extra"}}) {
    WriterRun run;
    EXPECT_EQ(run.Run(params), pc::kExitUsage) << params.size() << " parameters";
    EXPECT_NE(run.Transcript().find("Usage: TAPEOUT filename -pc | -o[1,2,3,w,t] outputfile\n"),
              std::string::npos);
    EXPECT_NE(run.Transcript().find("outputfile = WAV filename or TAP filename (optional)"),
              std::string::npos);
    // Showing the usage text does not beep, unlike the error stops further down.
    EXPECT_EQ(run.sim.bells, 0);
  }
}

// Help in the DOS and the Linux spellings, and only as the one parameter: a second one makes it
// an input name.
TEST(WriterUsage, HelpAndVersionAsTheOnlyParameterExitWith0) {
  struct Case {
    std::vector<std::string> params;
    int exitCode;
    const char* shown;
  } cases[] = {
      {{"-h"}, pc::kExitOk, "Usage: TAPEOUT filename -pc | -o[1,2,3,w,t] outputfile\n"},
      {{"--help"}, pc::kExitOk, "Usage: TAPEOUT filename -pc | -o[1,2,3,w,t] outputfile\n"},
      {{"-?"}, pc::kExitOk, "Usage: TAPEOUT filename -pc | -o[1,2,3,w,t] outputfile\n"},
      {{"/?"}, pc::kExitOk, "Usage: TAPEOUT filename -pc | -o[1,2,3,w,t] outputfile\n"},
      {{"--version"}, pc::kExitOk, "tapeout 1.0\n"},
      // The long options count anywhere; the DOS spellings only alone.
      {{"--help", "-pc"}, pc::kExitOk, "  --yes  "},
      {{"game.prg", "-ot", "--version"}, pc::kExitOk, "tapeout 1.0\n"},
      {{"-h", "-pc"}, pc::kExitError, "File not found - -H\n"},
      // Long options are spelt as given; after "--" every word is positional.
      {{"--HELP"}, pc::kExitUsage, "unknown option --HELP\n"},
      {{"--", "--help", "-pc"}, pc::kExitError, "File not found - --HELP\n"},
  };
  for (const Case& c : cases) {
    WriterRun run;
    EXPECT_EQ(run.Run(c.params), c.exitCode) << c.params[0] << " " << run.Transcript();
    EXPECT_NE(run.Transcript().find(c.shown), std::string::npos) << c.params[0];
  }
  WriterRun version;
  version.Run({"--version"});
  EXPECT_EQ(version.Transcript(), "tapeout 1.0\n");
}

TEST(WriterUsage, AChangedExecutableStopsTheRunBeforeTheCommandLine) {
  TempDir dir;
  dir.Write("tapeout", {0x7F, 'E', 'L', 'F', 0, 0, 0, 0});
  WriterRun run;
  run.sim.pc.executablePath = dir / "tapeout";
  // The input does not exist either, so the exact transcript below proves the order: had the
  // command line been looked at first, a missing file would have been reported.
  EXPECT_EQ(run.Run({dir / "missing.prg"}), pc::kExitError);
  EXPECT_EQ(run.Transcript(),
            "Internal error detected !\nFile size is incorrect, maybe a virus attack ?\n");
  EXPECT_EQ(run.sim.bells, 1);
}

// Without a port option the sink is the BIOS's first port; with none listed, the run stops before
// anything is asked, not after the whole dialogue.
TEST(WriterCommandLine, NoPrinterPortAtAllStopsTheRunBeforeTheFirstQuestion) {
  TempDir dir;
  dir.Write("game.prg", Prg());
  for (const char* option : {"-pc", ""}) {
    WriterRun run;
    // Takes away the two ports that the WriterRun constructor set up.
    run.sim.SetPrinterPorts({});
    std::vector<std::string> params = {dir / "game.prg"};
    // The empty string means that no option is passed at all, not that an empty parameter is.
    if (*option != 0) params.emplace_back(option);
    EXPECT_EQ(run.Run(params), pc::kExitError) << option;
    EXPECT_EQ(run.Transcript(),
              "\nNo printer port found - use -OT for a TAP file or -OW for a WAV file\n")
        << option;
    EXPECT_EQ(run.sim.bells, 1);
  }
}

TEST(WriterCommandLine, InputKindFromTheLastFourCharacters) {
  struct Case {
    const char* name;
    std::uint8_t kind;
  } cases[] = {
      {"GAME.PRG", writer::kInputPrg},   {"GAME.P00", writer::kInputP00},
      {"GAME.T64", writer::kInputT64},   {"GAME.P07", writer::kInputP00},
      {"GAME.P99", writer::kInputP00},   {"GAME.PXX", writer::kInputOther},
      {"GAME.DAT", writer::kInputOther}, {".P00", writer::kInputP00},
      {"P00", writer::kInputOther},      {"GAME.PRG.BAK", writer::kInputOther},
  };
  // Only a dot, P and two digits count as P00, so .PXX falls through to the other kind. A bare
  // .P00 is just long enough, while P00 lacks the fourth character. The name is given in upper
  // case, as ParseCommandLine would leave it, and no file is needed.
  for (const Case& c : cases) {
    WriterRun run;
    run.w.settings.InputFileName = c.name;
    writer::DetectInputKind(run.w);
    EXPECT_EQ(run.w.settings.InputKind, c.kind) << c.name;
  }
}

TEST(WriterCommandLine, KeepsTheTypedNameForAccessAndTheUpperCasedOneForTheRest) {
  TempDir dir;
  dir.Write("game.p07", Prg());
  WriterRun run;
  run.Parse({dir / "game.p07"});
  // The host may tell upper from lower case in file names, so the file must be opened under the
  // typed path. The upper-cased copy covers the whole path, folders included.
  EXPECT_EQ(run.w.settings.InputFilePath, dir / "game.p07");
  EXPECT_EQ(run.w.settings.InputFileName, common::UpperCase(dir / "game.p07"));
  // The file holds plain PRG bytes, so the kind comes from the name alone at this stage.
  EXPECT_EQ(run.w.settings.InputKind, writer::kInputP00);
}

// The sink follows from the options' positions; file output counts only in position 2.
TEST(WriterCommandLine, SinkChoiceByPosition) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::vector<std::string> answers;
    const char* askedPrompt;  // nullptr: no name is asked
    bool toFile, wav, speaker;
  } cases[] = {
      {"-OW last asks the WAV name", {"-OW"}, {""}, "WAV file ?", true, true, false},
      {"-ow then -pc asks the WAV name", {"-ow", "-pc"}, {""}, "WAV file ?", true, true, true},
      {"-OT alone asks the TAP name", {"-Ot"}, {""}, "TAP file ?", true, false, false},
      {"-OW in position 3 is no file output", {"-PC", "-OW"}, {}, nullptr, false, false, true},
      {"-OT in position 3 is no file output", {"-o2", "-ot"}, {}, nullptr, false, false, false},
      {"unknown options are ignored", {"-ZZ", "-Q"}, {}, nullptr, false, false, false},
  };
  // The input file is position 1, so options[0] is position 2. With -PC first, -OW lands in
  // position 3 and is passed over, while -pc switches the speaker on in either position.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("in.prg", Prg());
    WriterRun run;
    run.sim.pc.bda.printerBase[0] = 0x1234;  // taken without a check when no port is named
    for (const auto& a : c.answers) run.sim.Answer(a);
    std::vector<std::string> params{dir / "in.prg"};
    params.insert(params.end(), c.options.begin(), c.options.end());

    EXPECT_EQ(run.Parse(params), pc::kExitOk) << c.label;
    const auto& s = run.w.settings;
    if (c.askedPrompt) {
      EXPECT_EQ(Count(run.Transcript(), c.askedPrompt), 1u) << c.label;
    } else {
      EXPECT_EQ(Count(run.Transcript(), " file ?"), 0u) << c.label;
      // Only -o2 names a port here; the other cases without file output must take over the base
      // address planted in the BIOS data area.
      EXPECT_EQ(s.LptBase, c.options[0] == "-o2" ? pc::kLpt2Base : 0x1234) << c.label;
    }
    EXPECT_EQ(s.ToFile, c.toFile) << c.label;
    EXPECT_EQ(s.WavOutput, c.wav) << c.label;
    EXPECT_EQ(s.PcSpeakerEcho, c.speaker) << c.label;
    // Holds for every case: either no name was asked for, or the answer was empty. An empty name
    // is not an error for Parse, which still gives kExitOk.
    EXPECT_TRUE(s.OutputFileName.empty()) << c.label;
  }
}

TEST(WriterCommandLine, NamedTapFileIsTakenWithoutAQuestionAndNotLeftBehind) {
  TempDir dir;
  dir.Write("in.prg", Prg());
  WriterRun run;
  const std::string out = dir / "New.tap";
  EXPECT_EQ(run.Parse({dir / "in.prg", "-ot", out}), pc::kExitOk);
  // No question mark at all means that neither a name nor an overwrite decision was asked for.
  EXPECT_EQ(Count(run.Transcript(), "?"), 0u) << run.Transcript();
  EXPECT_TRUE(run.w.settings.ToFile);
  EXPECT_FALSE(run.w.settings.TapAppend);
  EXPECT_EQ(run.w.settings.OutputFileName, common::UpperCase(out));
  EXPECT_EQ(run.w.settings.OutputFilePath, out);
  // The trial creation only proves the name; the sink creates the file after the last question.
  EXPECT_FALSE(dir.Exists("New.tap"));
}

TEST(WriterCommandLine, ManualStartOptionInEitherPositionAsksThePolarityAfterLoading) {
  struct Case {
    std::vector<std::string> options;
    const char* answer;
    bool inverted;
  } cases[] = {
      {{"-C2"}, "Y", true},
      {{"-pc", "-c2"}, "no", false},
  };
  // The option does two things at once: its digit picks the second printer port and its letter
  // turns on the manual start. The answer is taken in either case and as a letter or a word.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("in.prg", Prg());
    WriterRun run;
    run.sim.Answer(c.answer);
    std::vector<std::string> params{dir / "in.prg"};
    params.insert(params.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(run.Parse(params), pc::kExitOk);
    const auto& s = run.w.settings;
    EXPECT_EQ(s.LptBase, pc::kLpt2Base);
    EXPECT_TRUE(s.ManualStart);
    EXPECT_EQ(s.LptInverted, c.inverted);
    EXPECT_NE(run.Transcript().find("\nChange signal polarity (Y/N) ?"), std::string::npos);
  }
}

TEST(WriterOutputFile, ExistingWavShowsTheNameAsGivenAndAsksBeforeOverwriting) {
  TempDir dir;
  dir.Write("in.prg", Prg());
  const std::vector<std::uint8_t> old = {'R', 'I', 'F', 'F', 1, 2, 3};

  {  // named on the command line: shown upper-cased; no keeps the file as it was
    dir.Write("Old.wav", old);
    WriterRun run;
    run.sim.Answer("n");
    // Declining is a normal outcome: the exit code stays kExitOk, and the empty output name is the
    // only sign that no file was chosen.
    EXPECT_EQ(run.Parse({dir / "in.prg", "-ow", dir / "Old.wav"}), pc::kExitOk);
    EXPECT_NE(run.Transcript().find(common::UpperCase(dir / "Old.wav") +
                                    "  already exists, overwrite file (Y/N) ?"),
              std::string::npos);
    EXPECT_TRUE(run.w.settings.OutputFileName.empty());
    EXPECT_EQ(dir.Read("Old.wav"), old);
  }
  {  // typed at the question: shown as typed, then the two WAV questions
    WriterRun run;
    // The answers are taken in order: file name, overwrite, polarity, speed. This block depends on
    // Old.wav still being there from the one above.
    run.sim.Answers({dir / "Old.wav", "Yes", "y", "-3"});
    EXPECT_EQ(run.Parse({dir / "in.prg", "-OW"}), pc::kExitOk);
    EXPECT_NE(run.Transcript().find(dir / "Old.wav" + "  already exists, overwrite file (Y/N) ?"),
              std::string::npos);
    const auto& s = run.w.settings;
    EXPECT_EQ(s.OutputFileName, dir / "Old.wav");
    EXPECT_EQ(s.OutputFilePath, dir / "Old.wav");
    EXPECT_EQ(s.WavPolarity, 0);
    EXPECT_EQ(s.SpeedAdjust, -3);
    EXPECT_EQ(dir.Read("Old.wav"), old);  // nothing is written before the transfer starts
  }
}

// An answer that is neither A nor O is asked for again, so that an answer meant for a later
// question cannot pass for a choice; an empty one stops, and no answer at all ends with exit 1.
TEST(WriterOutputFile, ExistingTapIsAppendedOrOverwrittenByTheFirstLetter) {
  struct Case {
    std::vector<std::string> answers;
    int exitCode;
    bool taken;
    bool append;
    std::size_t asked;
  } cases[] = {
      {{"append"}, pc::kExitOk, true, true, 1},
      {{"A"}, pc::kExitOk, true, true, 1},
      {{"o"}, pc::kExitOk, true, false, 1},
      {{"Overwrite"}, pc::kExitOk, true, false, 1},
      {{""}, pc::kExitOk, false, false, 1},
      {{"x", "HELLO", "a"}, pc::kExitOk, true, true, 3},
      {{"HELLO", "N"}, pc::kExitError, false, false, 3},
  };
  for (const Case& c : cases) {
    const std::string label = c.answers.front();
    TempDir dir;
    dir.Write("in.prg", Prg());
    dir.Write("old.tap", kTapHeader);
    WriterRun run;
    for (const std::string& a : c.answers) run.sim.Answer(a);
    run.sim.inputEnds = true;
    EXPECT_EQ(run.Parse({dir / "in.prg", "-ot", dir / "old.tap"}), c.exitCode) << label;
    const std::size_t unanswered = Count(run.Transcript(), "No answer to ");
    EXPECT_EQ(Count(run.Transcript(), "Append or overwrite file (A/O) ?") - unanswered, c.asked)
        << label;
    EXPECT_EQ(run.w.settings.OutputFileName.empty(), !c.taken) << label;
    EXPECT_EQ(run.w.settings.TapAppend, c.append) << label;
    if (c.exitCode == pc::kExitError) {
      EXPECT_NE(run.Transcript().find(
                    "No answer to Append or overwrite file (A/O) ? - the input has ended"),
                std::string::npos)
          << run.Transcript();
    }
  }
}

TEST(WriterOutputFile, UnusableNamesStopWithAMessageAndABeep) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> existing;  // empty: no file of that name
    const char* message;
  } cases[] = {
      {"not a TAP file",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       " - is not a valid TAP file"},
      {"shorter than the signature", {'C', '6', '4', '-', 'T'}, " - is not a valid TAP file"},
      // Appended to, its length field would be patched over the first new pulses.
      {"the signature without a whole header",
       {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 0, 0, 0},
       " - is not a valid TAP file"},
      {"a folder", {}, " - is not a valid filename"},
      {"a read-only file",
       {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'},
       " - is not a valid filename"},
      // The code stands as specified; the host's own words follow it.
      {"in a missing folder", {}, " - I/O error (3) (No such file or directory)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("in.prg", Prg());
    const std::string label = c.label;
    // The parent folder none is never made, so the trial creation has to fail there, and the last
    // check makes sure that the program did not create it.
    const std::string out = dir / (label == "in a missing folder" ? "none/out.tap" : "out.tap");
    if (label == "a folder") std::filesystem::create_directory(out);
    if (!c.existing.empty()) dir.Write("out.tap", c.existing);
    if (label == "a read-only file") {
      // This file holds just the signature, which is too short for a whole header, so the filename
      // message also shows that write access is tried before the contents are judged. Read
      // permission stays on for the comparison after the run.
      std::filesystem::permissions(out, std::filesystem::perms::owner_read);
    }
    WriterRun run;
    EXPECT_EQ(run.Parse({dir / "in.prg", "-ot", out}), pc::kExitError) << c.label;
    EXPECT_NE(run.Transcript().find("\n" + common::UpperCase(out) + c.message + "\n"),
              std::string::npos)
        << c.label << ": " << run.Transcript();
    EXPECT_EQ(run.sim.bells, 1) << c.label;
    // An unusable file must come through byte for byte. The folder and the missing path have no
    // contents to compare.
    if (!c.existing.empty()) {
      EXPECT_EQ(dir.Read("out.tap"), c.existing) << c.label;
    }
    EXPECT_FALSE(dir.Exists("none")) << c.label;
  }
}

TEST(WriterOutputFile, AnExistingTapThatCannotBeReadIsAnIoErrorNotAnInvalidFile) {
  TempDir dir;
  dir.Write("in.prg", Prg());
  dir.Write("old.tap", kTapHeader);
  WriterRun run;
  // The file itself is a valid TAP, so only the injected read failure can stop the run. Its DOS
  // code appears in the message as 31.
  run.sim.pc.Files().FailReads(pc::kDosGeneralFailure);
  EXPECT_EQ(run.Parse({dir / "in.prg", "-ot", dir / "old.tap"}), pc::kExitError);
  EXPECT_NE(
      run.Transcript().find("\n" + common::UpperCase(dir / "old.tap") + " - I/O error (31)\n"),
      std::string::npos)
      << run.Transcript();
  EXPECT_EQ(Count(run.Transcript(), "not a valid"), 0u);
  EXPECT_EQ(run.sim.bells, 1);
  EXPECT_EQ(dir.Read("old.tap"), kTapHeader);
}

// A speed adjustment outside -10..10, or text, is refused and asked for again; no answer is none.
TEST(WriterOutputFile, WavQuestionsSetPolarityAndARefusedSpeedIsAskedAgain) {
  struct Case {
    std::vector<std::string> answers;  // the polarity, then the speeds
    std::uint8_t wavPolarity;
    std::int16_t adjust;
    std::size_t refused;
  } cases[] = {
      {{"y", "4"}, 0, 4, 0},          {{"N", "-7"}, 255, -7, 0},
      {{"", "15", "10"}, 255, 10, 1}, {{"Y", "-20", "abc", "-10"}, 0, -10, 2},
      {{"n", ""}, 255, 0, 0},         {{"n", "$A"}, 255, 10, 0},
      {{"n", " +2"}, 255, 2, 0},      {{"n", "70000", "3"}, 255, 3, 1},
  };
  for (const Case& c : cases) {
    const std::string label = c.answers.back();
    WriterRun run;
    for (const std::string& a : c.answers) run.sim.Answer(a);
    EXPECT_EQ(pc::RunProgram(run.sim.pc, [&] { writer::AskWavPolarityAndSpeed(run.w); }),
              pc::kExitOk)
        << label;
    const auto& s = run.w.settings;
    EXPECT_EQ(s.WavPolarity, c.wavPolarity) << label;
    EXPECT_EQ(s.SpeedAdjust, c.adjust) << label;
    EXPECT_EQ(s.SpeedAdjustOn, c.adjust != 0) << label;
    EXPECT_EQ(Count(run.Transcript(), "The speed adjustment is a number from -10 to 10"), c.refused)
        << label;
  }
}

}  // namespace

namespace {

// A P00 named GAME whose PRG part loads at $1000.
std::vector<std::uint8_t> P00() {
  std::vector<std::uint8_t> bytes = {'C', '6', '4', 'F', 'i', 'l', 'e', 0, 'G', 'A', 'M', 'E'};
  // The name starts at offset 8, after the signature and its zero byte. Padding to the full header
  // size puts the PRG part where the loader expects it; its first two bytes are the load address,
  // low byte first.
  bytes.resize(common::kP00HeaderSize, 0);
  for (std::uint8_t b : {0x00, 0x10, 0xA9, 0x00, 0x60}) bytes.push_back(b);
  return bytes;
}

TEST(WriterRun, InputIsLoadedByItsExtension) {
  struct Case {
    const char* file;
    bool asP00;
  } cases[] = {{"game.p00", true}, {"game.P07", true}, {"game.pxx", false}, {"game.dat", false}};
  // Each case writes the same bytes, so any difference in the outcome comes from the extension
  // alone.
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(c.file, P00());
    WriterRun run;
    run.sim.Answers({"NAME", "n", "1", "n"});
    EXPECT_EQ(run.Run({dir / c.file, "-ot", dir / "out.tap"}), pc::kExitOk) << c.file;
    EXPECT_EQ(Count(run.Transcript(), "SAVE AS ?"), c.asP00 ? 0u : 1u) << c.file;
    // A P00 brings its tape name along, so SAVE AS is not asked. Read as a PRG, the leading C and
    // 6 (0x43, 0x36) give the start address 0x3643, and the name comes from the first answer.
    EXPECT_EQ(run.w.image.TapeName, c.asP00 ? "GAME" : "NAME") << c.file;
    // As a PRG the signature's first two bytes are the load address.
    EXPECT_EQ(run.w.image.StartAddress, c.asP00 ? 0x1000 : 0x3643) << c.file;
  }
}

// The whole run, from the command line to a finished TAP file, in both families of formats.
TEST(WriterRun, WritesATapFileInTheChosenSaveType) {
  struct Case {
    const char* saveType;
    bool turbo;
  } cases[] = {{"1", false}, {"3", true}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("hello.prg", Prg(40));
    WriterRun run;
    // The third answer is the save type, and the last one, y, lets the transfer start.
    run.sim.Answers({"hello", "n", c.saveType, "y"});
    EXPECT_EQ(run.Run({dir / "hello.prg", "-OT", dir / "Hello.tap"}), pc::kExitOk)
        << run.Transcript();
    EXPECT_EQ(run.w.encoder.TurboMode, c.turbo);
    const auto tap = dir.Read("Hello.tap");
    // More than the 20 header bytes means that pulses were written. It also keeps the signature
    // comparison below inside the data.
    ASSERT_GT(tap.size(), kTapHeader.size());
    // Only the signature is compared, because the header's length field depends on the pulses that
    // follow.
    EXPECT_TRUE(std::equal(kTapHeader.begin(), kTapHeader.begin() + 12, tap.begin()));
    EXPECT_EQ(run.sim.bells, 0);
  }
}

TEST(WriterRun, WaveformsArePreparedBeforeTheLastQuestionAndNoFileIsMadeOnNo) {
  TempDir dir;
  dir.Write("hello.prg", Prg());
  WriterRun run;
  // The first two answers go to the WAV polarity and speed questions, which come with the command
  // line; the final n refuses the transfer.
  run.sim.Answers({"n", "0", "hello", "n", "1", "n"});
  EXPECT_EQ(run.Run({dir / "hello.prg", "-ow", dir / "out.wav"}), pc::kExitOk);
  EXPECT_NE(run.Transcript().find("START TRANSFER (Y/N) ?"), std::string::npos);
  // Has to stop the test if another sink was chosen, since std::get would throw on the wrong
  // alternative.
  ASSERT_TRUE(std::holds_alternative<writer::WavSink>(run.w.sink));
  EXPECT_FALSE(std::get<writer::WavSink>(run.w.sink).tables[0].samples.empty());
  EXPECT_FALSE(dir.Exists("out.wav"));
}

}  // namespace
