// Both programs when the input ends while a question waits: the run says which question had no
// answer and ends with exit code 1, and writes nothing. The end is never taken for an empty answer
// (which stops quietly with 0, or for a yes/no question means no).
#include <gtest/gtest.h>

#include "badinput/bad_input_fixture.h"

namespace badinput {
namespace {

// Every row gets all six files, whichever it uses. A row that expects Left::Unchanged is compared
// with the bytes listed here under its output name, so old.tap, old.wav and old.prg must stay in
// the list. The new.* and out.prg names must stay out of it, since their rows expect no such file
// after the run. It stands above kRows because the rows copy it while they are being initialised.
const std::vector<FileSpec> kInputs = {{"in.prg", SourcePrg()},   {"old.tap", SourceTap()},
                                       {"old.wav", SourceWav()},  {"tape.tap", SourceTap()},
                                       {"tape.wav", SourceWav()}, {"old.prg", Text("OLD")}};

// The newlines around the message make it match only as a whole line of its own. An '@' in the
// question is replaced by the upper-cased folder before the search, so "@OLD.WAV" matches the full
// path as the program shows it.
Row Ended(const char* label, Program program, std::vector<std::string> params,
          std::vector<std::string> answers, const std::string& question, const std::string& output,
          Left left) {
  // The fields are filled by position: the nullopt (no write failure) and the empty key list are
  // there to reach the last one, inputEnds. Without that true, a further question would end the
  // run with kExitOutOfInput instead of the expected code.
  return {label,
          program,
          kInputs,
          std::move(params),
          std::move(answers),
          "\nNo answer to " + question + " - the input has ended\n",
          pc::kExitError,
          output,
          left,
          std::nullopt,
          {},
          true};
}

// For questions of the transfer dialogue: the command line already names both files, so the first
// answer goes to "SAVE AS ?".
Row Tapeout(const char* label, std::vector<std::string> answers, const std::string& question) {
  return Ended(label, Program::Tapeout, {"@in.prg", "-ot", "@new.tap"}, std::move(answers),
               question, "new.tap", Left::Nothing);
}

// The answers of a row lead up to its question and stop there. With BAD, y, n, y, 70000 the name
// is given, settings are to be changed, the filename is kept, the start address is to be changed,
// and 70000 is above 65535, so "START ADDRESS ?" must be the question left waiting. Where the
// output name is empty, CheckLeft returns at once and the {} for `left` is not looked at.
const Row kRows[] = {
    Ended("TAP file", Program::Tapeout, {"@in.prg", "-ot", "-pc"}, {}, "TAP file ?", "", {}),
    Ended("WAV file", Program::Tapeout, {"@in.prg", "-ow"}, {}, "WAV file ?", "", {}),
    Ended("append or overwrite", Program::Tapeout, {"@in.prg", "-ot", "@old.tap"}, {},
          "Append or overwrite file (A/O) ?", "old.tap", Left::Unchanged),
    Ended("append or overwrite, asked again", Program::Tapeout, {"@in.prg", "-ot", "@old.tap"},
          {"BAD", "n", "1", "y"}, "Append or overwrite file (A/O) ?", "old.tap", Left::Unchanged),
    Ended("overwrite a WAV", Program::Tapeout, {"@in.prg", "-ow", "@old.wav"}, {},
          "@OLD.WAV  already exists, overwrite file (Y/N) ?", "old.wav", Left::Unchanged),
    Ended("tapeout WAV polarity", Program::Tapeout, {"@in.prg", "-ow", "@new.wav"}, {},
          "Change signal polarity (Y/N) ?", "new.wav", Left::Nothing),
    Ended("WAV speed", Program::Tapeout, {"@in.prg", "-ow", "@new.wav"}, {"n"},
          "Speed adjustment +/-10 ?", "new.wav", Left::Nothing),
    Ended("printer-port polarity", Program::Tapeout, {"@in.prg", "-c1"}, {},
          "Change signal polarity (Y/N) ?", "", {}),
    Ended("continue without the port", Program::Tapeout, {"@in.prg", "-o3"}, {}, "Continue (Y/N) ?",
          "", {}),
    Tapeout("tape name", {}, "SAVE AS ?"),
    Tapeout("change settings", {"BAD"}, "CHANGE SETTINGS (Y/N) ?"),
    Tapeout("change the name", {"BAD", "y"}, "CHANGE FILENAME (Y/N) ?"),
    Tapeout("change the start", {"BAD", "y", "n"}, "CHANGE START ADDRESS (Y/N) ?"),
    Tapeout("start address", {"BAD", "y", "n", "y"}, "START ADDRESS ?"),
    Tapeout("start address refused", {"BAD", "y", "n", "y", "70000"}, "START ADDRESS ?"),
    Tapeout("change the encoding", {"BAD", "y", "n", "n"}, "CHANGE SIGNAL ENCODING (Y/N) ?"),
    Tapeout("machine menu", {"BAD", "y", "n", "n", "y"},
            "1 - C64, 2 - VIC20, 3 - PET, 4 - C16/+4 ?"),
    Tapeout("fast menu", {"BAD", "y", "n", "n", "y", "-x"}, "1 - FAST SAVE, 2 - FAST CBM ?"),
    Tapeout("save type", {"BAD", "n"}, "1,2 OR 3 ?"),
    Tapeout("save type refused", {"BAD", "n", "4"}, "1,2 OR 3 ?"),
    Tapeout("start the transfer", {"BAD", "n", "1"}, "START TRANSFER (Y/N) ?"),
    Ended("signal file", Program::Tapeget, {"@out.prg", "60", "-it"}, {}, "TAP file ?", "out.prg",
          Left::Nothing),
    Ended("a typed name not found", Program::Tapeget, {"@out.prg", "60", "-iw"}, {"@missing.wav"},
          "WAV file ?", "out.prg", Left::Nothing),
    Ended("overwrite a PRG", Program::Tapeget, {"@old.prg", "60", "-it", "@tape.tap"}, {},
          "@OLD.PRG  already exists, overwrite file (Y/N) ?", "old.prg", Left::Unchanged),
    Ended("T64 title", Program::Tapeget, {"@new.t64", "60", "-it", "@tape.tap"}, {},
          "T64 tape title ?", "new.t64", Left::Nothing),
    Ended("T64 entries", Program::Tapeget, {"@new.t64", "60", "-it", "@tape.tap"}, {"TAPES"},
          "Number of entries (1 - 99) ?", "new.t64", Left::Nothing),
    Ended("tapeget WAV polarity", Program::Tapeget, {"@out.prg", "-a", "-iw", "@tape.wav"}, {},
          "Change signal polarity (Y/N) ?", "out.prg", Left::Nothing),
};

class EndedInput : public testing::TestWithParam<Row> {};

TEST_P(EndedInput, NamesTheQuestionEndsWith1AndWritesNothing) {
  CheckRow(GetParam());
}

// RowName turns each character that is no letter or digit into '_', and GoogleTest needs distinct
// names, so labels must differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Questions, EndedInput, testing::ValuesIn(kRows), RowName<Row>);

}  // namespace
}  // namespace badinput
