// The long options of both programs against the answers they stand for: a run with the options
// and no answers at all (a question asked would end it with kExitOutOfInput) writes the same
// file as the run that types the answers, and where the options answer the questions themselves,
// the same transcript too, since each answer is shown as if typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/program_files.h"
#include "common/text.h"
#include "roundtrip_fixture.h"
#include "support/text_count.h"
#include "writer/container_fixtures.h"

namespace {

using roundtrip::Encoding;
using roundtrip::Program;
using roundtrip::TempDir;
using test_support::Count;

// What is kept of a run for the comparison. It is copied out because the simulated PC and the
// folder go out of scope before both runs of a case are done.
struct Outcome {
  int exitCode = -1;
  std::string transcript;
  std::vector<std::uint8_t> file;
};

// `words` with "@" in front of a word meaning a file of the folder.
std::vector<std::string> InFolder(const TempDir& dir, const std::vector<std::string>& words) {
  // Only the first character of a word is looked at: "@out.tap" becomes the path of out.tap in the
  // folder, while an "@" further on, as in "--option=@file", would stay as it is. Files therefore
  // have to be words of their own.
  std::vector<std::string> out;
  for (const std::string& word : words) out.push_back(word[0] == '@' ? dir / word.substr(1) : word);
  return out;
}

// The transcript with the folder's name, upper-cased as the messages show it, taken out: runs in
// folders of their own compare equal.
std::string WithoutFolder(const TempDir& dir, std::string text) {
  // The search starts again after every removal, until no mention of the folder is left. The
  // comparison of transcripts depends on this, as the two runs of a case use folders with
  // different names.
  const std::string folder = common::UpperCase(dir / "");
  for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
    text.erase(at, folder.size());
  return text;
}

// The keys a user presses in the T64 list: down `downs` times, then Enter.
struct Keys {
  // 0 is not the same as none: it presses Enter on the entry the list starts with. 1 goes down
  // once and takes the second entry.
  int downs = -1;  // -1: none
};

// Runs tapeout on a simulated PC of its own. Answers and keys are all queued before the program
// starts, because nothing can be added while RunProgram is at work. The output is read back from
// the folder afterwards, and the exit code is returned, not checked, so the caller decides what
// counts as success.
Outcome Tapeout(const TempDir& dir, const std::vector<std::string>& words,
                const std::vector<std::string>& answers, const std::string& output,
                Keys keys = {}) {
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  for (const std::string& a : answers) sim.Answer(a);
  // With downs at -1 the loop does not run and no Enter follows, so a run without a T64 list has
  // no stray keys waiting.
  for (int i = 0; i < keys.downs; ++i) sim.TypeKey(pc::kScanDown);
  if (keys.downs >= 0) sim.TypeKey(pc::kScanEnter, 0x0D);
  Outcome run;
  run.exitCode = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, InFolder(dir, words)); });
  run.transcript = WithoutFolder(dir, sim.transcript);
  run.file = dir.Read(output);
  return run;
}

// The same for tapeget, which needs no keys in these tests. Words with "@" are resolved here as
// well, so a case can be run in any folder.
Outcome Tapeget(const TempDir& dir, const std::vector<std::string>& words,
                const std::vector<std::string>& answers, const std::string& output) {
  pc::sim::SimPc sim;
  reader::Reader r{sim.pc};
  for (const std::string& a : answers) sim.Answer(a);
  Outcome run;
  run.exitCode = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, InFolder(dir, words)); });
  run.transcript = WithoutFolder(dir, sim.transcript);
  run.file = dir.Read(output);
  return run;
}

// The first list is taken by value, so the basic answers shared by several cases stay unchanged
// when something is put in front of them.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every case is run twice, first with typed answers and then with options and nothing typed, and
// the two output files have to be equal byte for byte. The first case also shows that the case of
// a name does not matter: "hello" as an option gives the same tape as the typed HELLO.
TEST(TapeoutOptions, EachOptionAnswersItsQuestionAsTheTypedAnswerWould) {
  // The answers for a plain C64 tape: the name, two choices and the final yes. Cases with other
  // questions before these, such as those about an existing file, put their own answers in front.
  const std::vector<std::string> basic = {"HELLO", "N", "1", "Y"};
  struct Case {
    const char* label;
    std::string input;                // a file of the folder
    std::vector<std::string> output;  // the output options
    std::vector<std::string> typed;   // the specified form's answers
    Keys keys;                        // and its keys
    std::vector<std::string> options;
    // It is false where the dialogue takes another course with options, or where the name is
    // written differently. Such cases are compared by file and exit code only.
    bool sameTranscript;  // the options answer questions only: the transcripts are the same
  } cases[] = {
      {"name, save type and yes",
       "in.prg",
       {"-ot", "@out.tap"},
       basic,
       {},
       {"--name", "hello", "--type", "basic", "--yes"},
       false},
      {"the same as typed",
       "in.prg",
       {"-ot", "@out.tap"},
       basic,
       {},
       {"--name=HELLO", "--type=basic", "--yes"},
       true},
      {"VIC20 turbo",
       "in.prg",
       {"-ot", "@out.tap"},
       roundtrip::DialogueAnswers(Encoding::TurboVic, "HELLO"),
       {},
       {"--machine", "vic20", "--type", "turbo", "--name", "HELLO", "--yes"},
       false},
      {"PET at a start address, fixed",
       "in.prg",
       {"-ot", "@out.tap"},
       {"HELLO", "Y", "N", "Y", "$1000", "Y", "N", "N", "Y", "3", "N", "2", "Y"},
       {},
       {"--start", "$1000", "--machine", "PET", "--type", "fixed", "--name", "HELLO", "--yes"},
       false},
      {"C16/+4",
       "in.prg",
       {"-ot", "@out.tap"},
       roundtrip::DialogueAnswers(Encoding::C16, "HELLO"),
       {},
       {"--machine", "c16", "--type", "basic", "--name", "HELLO", "--yes"},
       false},
      {"FAST CBM",
       "in.prg",
       {"-ot", "@out.tap"},
       roundtrip::DialogueAnswers(Encoding::FastCbm, "HELLO"),
       {},
       {"--machine", "fastcbm", "--name", "HELLO", "--yes"},
       false},
      {"FAST SAVE 64",
       "in.prg",
       {"-ot", "@out.tap"},
       roundtrip::DialogueAnswers(Encoding::FastSave64, "HELLO"),
       {},
       {"--machine", "fastsave", "--name", "HELLO", "--yes"},
       false},
      {"WAV polarity and speed",
       "in.prg",
       {"-ow", "@out.wav"},
       Joined({"Y", "-3"}, basic),
       {},
       {"--invert", "--adjust", "-3", "--name", "HELLO", "--type", "basic", "--yes"},
       true},
      {"existing WAV overwritten",
       "in.prg",
       {"-ow", "@old.wav"},
       Joined({"Y", "N", "0"}, basic),
       {},
       {"--overwrite", "--no-invert", "--adjust", "0", "--name", "HELLO", "--type", "basic",
        "--yes"},
       true},
      {"existing TAP appended to",
       "in.prg",
       {"-ot", "@old.tap"},
       Joined({"A"}, basic),
       {},
       {"--append", "--name", "HELLO", "--type", "basic", "--yes"},
       true},
      {"existing TAP overwritten",
       "in.prg",
       {"-ot", "@old.tap"},
       Joined({"O"}, basic),
       {},
       {"--overwrite", "--name", "HELLO", "--type", "basic", "--yes"},
       true},
      {"a P00's name replaced",
       "in.p00",
       {"-ot", "@out.tap"},
       {"Y", "Y", "HELLO", "N", "1", "Y"},
       {},
       {"--name", "HELLO", "--type", "basic", "--yes"},
       false},
      {"a T64 entry",
       "in.t64",
       {"-ot", "@out.tap"},
       {"N", "1", "Y"},
       {1},
       {"--entry", "2", "--type", "basic", "--yes"},
       false},
  };
  const std::vector<std::uint8_t> prg = Program(40);
  // A T64 image keeps the start address in its directory, so the two address bytes at the front of
  // the PRG are left out of the entry's data.
  const std::vector<std::uint8_t> data(prg.begin() + 2, prg.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Outcome> runs;
    // The typed run comes first and becomes runs[0], the one with options runs[1]; the checks
    // below rely on this order. Each has a new folder, because appending to or overwriting old.tap
    // in the first run would change what the second one finds.
    for (const bool withOptions : {false, true}) {
      TempDir dir;
      dir.Write("in.prg", prg);
      // The P00 holds the name GAME, so the case that replaces it with HELLO would give a
      // different tape if --name were ignored.
      dir.Write("in.p00", fixtures::P00("GAME", prg));
      dir.Write("in.t64",
                fixtures::T64({{0x0801, {1, 2, 3}, "FIRST"}, {0x0801, data, "SECOND"}}, 2, 2));
      // The old files are made in every folder, whether the case uses them or not. They hold a
      // program named OLD, and the last flag but two picks TAP or WAV.
      roundtrip::WriteTape(dir, prg, Encoding::C64, false, "old.tap", "OLD");
      roundtrip::WriteTape(dir, prg, Encoding::C64, true, "old.wav", "OLD");
      // The second output word is the file, and the text behind its "@" is the plain name to read
      // back: "@out.tap" gives out.tap.
      const std::string output = c.output[1].substr(1);
      std::vector<std::string> words = {"@" + c.input};
      // The output words follow the input, and the options are then inserted behind the input. The
      // T64 case ends up as in.t64, --entry 2, --type basic, --yes, -ot, out.tap.
      words.insert(words.end(), c.output.begin(), c.output.end());
      // The options anywhere: here among the positional parameters.
      if (withOptions) words.insert(words.begin() + 1, c.options.begin(), c.options.end());
      runs.push_back(withOptions ? Tapeout(dir, words, {}, output)
                                 : Tapeout(dir, words, c.typed, output, c.keys));
    }
    EXPECT_EQ(runs[0].exitCode, pc::kExitOk) << runs[0].transcript;
    EXPECT_EQ(runs[1].exitCode, pc::kExitOk) << runs[1].transcript;
    // Two missing or empty files would be equal too, so the first has to be larger than a bare TAP
    // header before the comparison means anything.
    EXPECT_GT(runs[0].file.size(), common::kTapHeaderSize);
    EXPECT_TRUE(runs[0].file == runs[1].file);
    if (c.sameTranscript) {
      EXPECT_EQ(runs[0].transcript, runs[1].transcript);
    }
  }
}

// The questions about the port: the option's answer stands where the typed one would.
TEST(TapeoutOptions, PortQuestionsTakeTheirAnswersFromTheOptions) {
  // Only the command line is parsed here. The questions about the port belong to that step, so the
  // checks look at the writer's settings and no tape is written.
  TempDir dir;
  dir.Write("in.prg", Program(10));
  {
    pc::sim::SimPc sim;
    writer::Writer w{sim.pc};
    EXPECT_EQ(pc::RunProgram(sim.pc,
                             [&] {
                               writer::ParseCommandLine(w, {dir / "in.prg", "-c1", "--invert"});
                             }),
              pc::kExitOk);
    EXPECT_TRUE(w.settings.LptInverted);
    // The answer has to show in the transcript at its question, just as if Y had been typed.
    EXPECT_NE(sim.transcript.find("Change signal polarity (Y/N) ?Y\n"), std::string::npos);
  }
  {
    // LPT3's standard address is where the BIOS has its LPT1.
    pc::sim::SimPc sim;
    sim.SetPrinterPorts({pc::kLpt3Base});
    writer::Writer w{sim.pc};
    EXPECT_EQ(pc::RunProgram(sim.pc,
                             [&] {
                               writer::ParseCommandLine(w, {dir / "in.prg", "-o3", "--yes"});
                             }),
              pc::kExitOk);
    // Saying yes keeps the address asked for: the port stays LPT3's.
    EXPECT_EQ(w.settings.LptBase, pc::kLpt3Base);
    EXPECT_NE(sim.transcript.find("Continue (Y/N) ?Y\n"), std::string::npos);
  }
}

// Options that cannot be used end the run before anything is asked, with exit code 2.
TEST(TapeoutOptions, OptionsThatCannotBeUsedEndTheRunWith2) {
  // Here shown is a piece of the message, often its beginning or its end, and is searched for
  // anywhere in the transcript. The full wording may be longer.
  struct Case {
    std::vector<std::string> words;
    const char* shown;
  } cases[] = {
      {{"@in.prg", "-ot", "@o.tap", "--colour"}, "unknown option --colour\n"},
      {{"@in.prg", "-ot", "@o.tap", "--name"}, "--name needs a value\n"},
      {{"@in.prg", "-ot", "@o.tap", "--yes=no"}, "--yes takes no value\n"},
      {{"@in.prg", "-ot", "@o.tap", "--device", "hw:0"}, "--device is for the sound card (-os)\n"},
      {{"@in.prg", "-ot", "@o.tap", "--start", "70000"}, "--start 70000: a start address is "},
      {{"@in.prg", "-ot", "@o.tap", "--start", "-1"}, "--start -1: a start address is "},
      {{"@in.prg", "-ot", "@o.tap", "--start", "abc"}, "--start abc: a start address is "},
      {{"@in.prg", "-ow", "@o.wav", "--adjust", "11"}, "--adjust 11: a speed adjustment is "},
      {{"@in.prg", "-ot", "@o.tap", "--machine", "c128"}, "--machine c128: c64, vic20, "},
      {{"@in.prg", "-ot", "@o.tap", "--type", "quick"}, "--type quick: basic, fixed or turbo\n"},
      {{"@in.prg", "-ot", "@o.tap", "--machine", "pet", "--type", "turbo"},
       "--type turbo is for c64 and vic20\n"},
      {{"@in.prg", "-ot", "@o.tap", "--machine", "fastcbm", "--type", "basic"},
       "--type is not for fastcbm and fastsave"},
      {{"@in.prg", "-ow", "@o.wav", "--append"}, "--append is for a TAP file (-ot)\n"},
      {{"@in.prg", "-ot", "@o.tap", "--append", "--overwrite"}, "exclude each other\n"},
      {{"@in.prg", "-ot", "@o.tap", "--invert"}, "--invert and --no-invert are for a WAV file"},
      {{"@in.prg", "-ot", "@o.tap", "--adjust", "2"}, "--adjust is for a WAV file (-ow) and -os\n"},
      {{"@in.prg", "-ot", "@o.tap", "--list"}, "--entry and --list are for a T64 image\n"},
      {{"@in.t64", "-ot", "@o.tap", "--entry", "3"}, "--entry 3: the image has 2 entries\n"},
      {{"@in.t64", "-ot", "@o.tap", "--entry", "0"}, "--entry 0: an entry is a number from 1"},
      {{"@in.t64", "-ot", "@o.tap", "--entry", "2"}, "--entry 2: a memory snapshot, not a program"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("in.prg", Program(10));
    // The image has two entries, the second a snapshot. That gives the three ways to choose badly:
    // 3 is past the end, 0 is below the first number, and 2 exists but is not a program.
    dir.Write("in.t64", fixtures::T64({{0x0801, {1, 2, 3}, "FIRST"},
                                       {0x0801, {4}, "SNAP", common::kT64EntrySnapshot}},
                                      2, 2));
    pc::sim::SimPc sim;  // no answers: a question would end the run with kExitOutOfInput
    writer::Writer w{sim.pc};
    const int code = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, InFolder(dir, c.words)); });
    EXPECT_EQ(code, pc::kExitUsage) << c.shown << "\n" << sim.transcript;
    EXPECT_NE(sim.transcript.find(c.shown), std::string::npos) << sim.transcript;
    // The refusal has to come before the output is opened, so not even an empty file may be left
    // behind.
    EXPECT_FALSE(dir.Exists("o.tap") || dir.Exists("o.wav"));
  }
}

TEST(TapeoutOptions, ListShowsAT64sEntriesOneALine) {
  TempDir dir;
  // One entry of each kind the list tells apart: FIRST with the default file type, shown as 82, a
  // snapshot, and THIRD with file type 01.
  dir.Write("in.t64", fixtures::T64({{0x0801, {1, 2, 3}, "FIRST"},
                                     {0x1000, {4}, "SNAP", common::kT64EntrySnapshot},
                                     {0xC000, {5, 6}, "THIRD", common::kT64EntryTapeFile, 0x01}},
                                    30, 3));
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  EXPECT_EQ(pc::RunProgram(sim.pc,
                           [&] {
                             writer::RunWriter(w, {dir / "in.t64", "--list"});
                           }),
            pc::kExitOk);
  // The whole transcript is compared, so nothing may be printed besides the list. The last column
  // is the start plus the length, the address after the last byte: 0801 + 3 = 0804 and C000 + 2 =
  // C002. A snapshot has dashes in place of type and addresses.
  EXPECT_EQ(sim.transcript,
            " 1  FIRST             82  0801  0804\n"
            " 2  SNAP              --  ----  ----\n"
            " 3  THIRD             01  C000  C002\n");
}

// tapeget: a tape from tapeout, loaded with typed answers and with the options that stand for
// them.
TEST(TapegetOptions, EachOptionAnswersItsQuestionAsTheTypedAnswerWould) {
  struct Case {
    const char* label;
    std::vector<std::string> words;
    const char* output;
    std::vector<std::string> typed;
    std::vector<std::string> options;
  } cases[] = {
      {"a new T64 image",
       {"@new.t64", "-a", "-it", "@tape.tap"},
       "new.t64",
       {"my tape", "5"},
       {"--title", "my tape", "--entries", "5"}},
      {"an existing PRG",
       {"@old.prg", "60", "-it", "@tape.tap"},
       "old.prg",
       {"Y"},
       {"--overwrite"}},
      {"an existing P00, with yes",
       {"@old.p00", "60", "-it", "@tape.tap"},
       "old.p00",
       {"Y"},
       {"--yes"}},
      {"the polarity of a WAV",
       {"@new.prg", "-a", "-iw", "@tape.wav"},
       "new.prg",
       {"N"},
       {"--no-invert"}},
  };
  // As with tapeout, runs[0] is typed and runs[1] uses the options, each in a new folder so that
  // the old files are there again for the second run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Outcome> runs;
    for (const bool withOptions : {false, true}) {
      TempDir dir;
      roundtrip::WriteTape(dir, Program(40), Encoding::C64, false, "tape.tap", "HELLO");
      roundtrip::WriteTape(dir, Program(40), Encoding::C64, true, "tape.wav", "HELLO");
      // The contents do not matter, only that the files exist and so raise the question about
      // overwriting.
      dir.Write("old.prg", {1, 2, 3});
      dir.Write("old.p00", {1, 2, 3});
      std::vector<std::string> words = c.words;
      // The options go in right behind the output file, in front of the speed and the input.
      if (withOptions) words.insert(words.begin() + 1, c.options.begin(), c.options.end());
      runs.push_back(
          Tapeget(dir, words, withOptions ? std::vector<std::string>{} : c.typed, c.output));
    }
    EXPECT_EQ(runs[0].exitCode, pc::kExitOk) << runs[0].transcript;
    EXPECT_EQ(runs[1].exitCode, pc::kExitOk) << runs[1].transcript;
    // The old files have 3 bytes, so a run that left one untouched would not pass this check.
    EXPECT_GT(runs[0].file.size(), 40u);
    EXPECT_TRUE(runs[0].file == runs[1].file);
    // Unlike in the tapeout cases, the transcripts have to agree every time, since each of these
    // options answers a question that is still shown.
    EXPECT_EQ(runs[0].transcript, runs[1].transcript);
  }
}

// The polarity is forced with a fixed speed or a manual calibration too, where no question is
// asked; "-a" shows the answer where the question stands.
TEST(TapegetOptions, InvertForcesThePolarityInEveryLoadForm) {
  struct Case {
    std::vector<std::string> words;
    // The setting expected after the run: 0x00 for an inverted signal and 0xFF for one taken as it
    // is, which is also what a fixed speed gives without an option.
    std::uint8_t mask;
    bool asked;
  } cases[] = {
      {{"@o.prg", "60", "-iw", "@tape.wav", "--invert"}, 0x00, false},
      {{"@o.prg", "60", "-iw", "@tape.wav", "--no-invert"}, 0xFF, false},
      {{"@o.prg", "-a", "-iw", "@tape.wav", "--invert"}, 0x00, true},
      {{"@o.prg", "60", "-iw", "@tape.wav"}, 0xFF, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    roundtrip::WriteTape(dir, Program(40), Encoding::C64, true, "tape.wav", "HELLO");
    // The run is set up here and not through Tapeget, because the reader has to outlive it for its
    // settings to be looked at.
    pc::sim::SimPc sim;
    reader::Reader r{sim.pc};
    pc::RunProgram(sim.pc, [&] { reader::RunReader(r, InFolder(dir, c.words)); });
    EXPECT_EQ(r.settings.PolarityMask, c.mask) << c.words.back();
    // The count, and not just a search, makes sure that the answer is shown once with -a and not
    // at all with a fixed speed, although --invert takes effect in both.
    EXPECT_EQ(Count(sim.transcript, "Change signal polarity (Y/N) ?Y\n"), c.asked ? 1u : 0u)
        << sim.transcript;
  }
}

// The values lie just outside what is allowed or belong to another kind of load: a title of 28
// characters where 24 fit, 100 entries where 99 is the limit, or a title for a PRG.
TEST(TapegetOptions, OptionsThatCannotBeUsedEndTheRunWith2) {
  struct Case {
    std::vector<std::string> words;
    const char* shown;
  } cases[] = {
      {{"@o.t64", "-a", "-it", "@tape.tap", "--title", "A TITLE LONGER THAN 24 CHARS"},
       "a T64 title holds 24 characters\n"},
      {{"@o.t64", "-a", "-it", "@tape.tap", "--entries", "100"}, "a T64 image has 1 to 99"},
      {{"@o.prg", "-a", "-it", "@tape.tap", "--title", "T"}, "for a load into a T64 image\n"},
      {{"-v", "-it", "@tape.tap", "--entries", "5"}, "for a load into a T64 image\n"},
      {{"@o.t64", "-a", "-it", "@tape.tap", "--overwrite"}, "for a load into a PRG or P00"},
      {{"@o.prg", "-a", "-it", "@tape.tap", "--invert"}, "for a WAV file (-iw) or the sound card"},
      {{"-pc", "-is", "--no-invert"}, "for a WAV file (-iw) or the sound card"},
      {{"@o.prg", "-a", "-iw", "@t.wav", "--invert", "--no-invert"}, "exclude each other\n"},
      {{"@o.prg", "-a", "-it", "@tape.tap", "--device", "hw:0"}, "for the sound card (-is)\n"},
      {{"-v", "-i2", "--save-wav", "@a.wav"}, "--save-wav is for the sound card (-is)\n"},
      {{"-v", "-is", "--save-wav="}, "--save-wav needs the name of a file\n"},
  };
  for (const Case& c : cases) {
    // The folder stays empty: the tape files named in the words are not written. The run must
    // therefore end on its options before it gets as far as missing the input, or the expected
    // message would not appear.
    TempDir dir;
    pc::sim::SimPc sim;
    reader::Reader r{sim.pc};
    const int code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, InFolder(dir, c.words)); });
    // The simulated PC has no answers, so a run that asked something first would end with another
    // exit code.
    EXPECT_EQ(code, pc::kExitUsage) << c.shown << "\n" << sim.transcript;
    EXPECT_NE(sim.transcript.find(c.shown), std::string::npos) << sim.transcript;
  }
}

}  // namespace
