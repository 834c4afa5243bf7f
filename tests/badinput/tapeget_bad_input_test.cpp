// tapeget on bad inputs: signal files cut at every header boundary or with a wrong header, output
// names that are directories, in missing folders or read-only, T64 images that lie about their
// directory, and a disk that fills up while a program is saved.
#include <gtest/gtest.h>

#include "badinput/bad_input_fixture.h"

namespace badinput {
namespace {

Row FromTap(const char* label, Bytes tap, std::string message, int code, Left left,
            const std::string& output = "out.prg") {
  return {label,
          Program::Tapeget,
          {{"in.tap", std::move(tap)}},
          {"@" + output, "60", "-it", "@in.tap"},
          {},
          std::move(message),
          code,
          output,
          left};
}

Row FromWav(const char* label, Bytes wav, std::string message, int code, Left left) {
  return {label,
          Program::Tapeget,
          {{"in.wav", std::move(wav)}},
          {"@out.prg", "60", "-iw", "@in.wav"},
          {},
          std::move(message),
          code,
          "out.prg",
          left};
}

// A signal file that holds the whole program.
Row Into(const char* label, std::vector<FileSpec> files, const std::string& output,
         std::vector<std::string> answers, std::string message, int code, Left left) {
  files.push_back({"in.tap", SourceTap()});
  return {label,
          Program::Tapeget,
          std::move(files),
          {"@" + output, "60", "-it", "@in.tap"},
          std::move(answers),
          std::move(message),
          code,
          output,
          left};
}

Bytes WavWith(std::size_t offset, std::initializer_list<std::uint8_t> values) {
  return Patched(SourceWav(), offset, values);
}

// A T64 image of `entries` slots, `used` of them taken, without any data.
Bytes Image(std::uint16_t entries, std::uint16_t used, std::size_t size) {
  const common::T64Header header = common::MakeT64Header("BAD", entries, used);
  Bytes image(header.bytes.begin(), header.bytes.end());
  image.resize(size);
  return image;
}

const std::string kNotTap = "%in.tap - is not a valid TAP file";
const std::string kNotWav = "%in.wav - is not a valid WAV file";
const std::string kUnreadable = "%in.wav - is not a WAV file tapeget can read (";
const std::string kBadRate = "%in.wav - is not a WAV file of 1730 to 441000 Hz";
const std::string kNothingRead = "The signal ended before a program was read.";

class TapegetBadInput : public testing::TestWithParam<Row> {};

TEST_P(TapegetBadInput, EndsWithItsMessageAndCodeAndLeavesNoFalseFile) {
  CheckRow(GetParam());
}

// clang-format off
// A signal file that ends before any program is read saves nothing, says so and exits with 1.
INSTANTIATE_TEST_SUITE_P(SignalFiles, TapegetBadInput, testing::Values(
    FromTap("TAP empty", {}, kNotTap, 1, Left::Nothing),
    FromTap("TAP cut at 11", Cut(SourceTap(), 11), kNotTap, 1, Left::Nothing),
    FromTap("TAP cut at 12", Cut(SourceTap(), 12), kNothingRead, 1, Left::Nothing),
    FromTap("TAP cut at 19", Cut(SourceTap(), 19), kNothingRead, 1, Left::Nothing),
    FromTap("TAP cut at 20", Cut(SourceTap(), 20), kNothingRead, 1, Left::Nothing),
    FromTap("TAP cut inside the program", Cut(SourceTap(), SourceTap().size() * 7 / 8),
            "NOT FINISHED LOADING", 1, Left::Part),
    // The length field is not read: the pulses run to the end of the file.
    FromTap("TAP length field too small",
            Patched(SourceTap(), common::kTapLengthOffset, {1, 0, 0, 0}), "NO ERRORS FOUND", 0,
            Left::Program),
    FromTap("TAP length field too large",
            Patched(SourceTap(), common::kTapLengthOffset, {0xFF, 0xFF, 0xFF, 0xFF}),
            "NO ERRORS FOUND", 0, Left::Program),
    FromTap("TAP of another kind", Text("C64-TAPE-RAX"), kNotTap, 1, Left::Nothing),
    FromWav("WAV empty", {}, kNotWav, 1, Left::Nothing),
    FromWav("WAV cut inside the channel count", Cut(SourceWav(), 22), kUnreadable, 1,
            Left::Nothing),
    FromWav("WAV cut at 43", Cut(SourceWav(), 43), kNothingRead, 1, Left::Nothing),
    FromWav("WAV cut at 44", Cut(SourceWav(), 44), kNothingRead, 1, Left::Nothing),
    FromWav("WAV cut at 63", Cut(SourceWav(), 63), kNothingRead, 1, Left::Nothing),
    FromWav("WAV cut at 64", Cut(SourceWav(), 64), kNothingRead, 1, Left::Nothing),
    FromWav("WAV without RIFF", WavWith(0, {'R', 'I', 'F', 'X'}), kNotWav, 1, Left::Nothing),
    FromWav("WAV without WAVEfmt", WavWith(common::kWavFormOffset, {'W', 'A', 'V', 'E', 'f', 'm',
                                                                    'x'}),
            kNotWav, 1, Left::Nothing),
    // Beyond the specified 8-bit mono path, libsndfile reads what the header says: two channels
    // of every other sample, which hold no tape at the header's rate; a block alignment that
    // does not match its 8 bits is not what it goes by.
    FromWav("WAV said to be stereo", WavWith(common::kWavChannelsOffset, {2}), kNothingRead, 1,
            Left::Nothing),
    FromWav("WAV with a block alignment of 2", WavWith(common::kWavBlockAlignOffset, {2}),
            "NO ERRORS FOUND", 0, Left::Program),
    FromWav("WAV at 0 Hz", WavWith(common::kWavSampleRateOffset, {0, 0, 0, 0}), kBadRate, 1,
            Left::Nothing),
    FromWav("WAV at 1729 Hz", WavWith(common::kWavSampleRateOffset, {0xC1, 0x06, 0, 0}),
            kBadRate, 1, Left::Nothing),
    FromWav("WAV at a huge rate", WavWith(common::kWavSampleRateOffset, {0xFF, 0xFF, 0xFF, 0xFF}),
            kBadRate, 1, Left::Nothing),
    // The chunk sizes are not read: the samples run to the end of the file.
    FromWav("WAV with huge chunk sizes",
            Patched(WavWith(common::kWavRiffSizeOffset, {0xFF, 0xFF, 0xFF, 0xFF}),
                    common::kWavDataSizeOffset, {0xFF, 0xFF, 0xFF, 0xFF}),
            "NO ERRORS FOUND", 0, Left::Program),
    Row{"signal file missing", Program::Tapeget, {}, {"@out.prg", "60", "-it", "@in.tap"}, {},
        "File not found - %in.tap", 1, "out.prg", Left::Nothing},
    Row{"signal file is a directory", Program::Tapeget, {Directory("in.tap")},
        {"@out.prg", "60", "-it", "@in.tap"}, {}, "File not found - %in.tap", 1, "out.prg",
        Left::Nothing},
    // A typed name that fails is asked for again; an empty answer gives up.
    Row{"typed signal file missing", Program::Tapeget, {}, {"@out.prg", "60", "-it"},
        {"@in.tap", ""}, "File not found - %in.tap", 0, "out.prg", Left::Nothing}));

INSTANTIATE_TEST_SUITE_P(Outputs, TapegetBadInput, testing::Values(
    Into("output is a directory", {Directory("out.prg")}, "out.prg", {},
         "@OUT.PRG - is not a valid filename", 1, Left::Unchanged),
    Into("output in a missing folder", {}, "none/out.prg", {}, "Path not found - @NONE/OUT.PRG",
         1, Left::Nothing),
    Into("T64 output in a missing folder", {}, "none/out.t64", {},
         "Path not found - @NONE/OUT.T64", 1, Left::Nothing),
    // RAW names are not checked before loading: each block's save fails on its own.
    Into("RAW output in a missing folder", {}, "none/out.raw", {},
         "@NONE/OUT00001.RAW - cannot be written (I/O error 3)", 1, Left::Nothing),
    Into("read-only output kept", {ReadOnly("out.prg", Text("keep"))}, "out.prg", {"n"},
         "@OUT.PRG  already exists, overwrite file (Y/N) ?", 0, Left::Unchanged),
    Into("read-only output overwritten when asked", {ReadOnly("out.prg", Text("keep"))},
         "out.prg", {"y"}, "NO ERRORS FOUND", 0, Left::Program),
    Into("read-only T64 image", {ReadOnly("out.t64", SourceT64())}, "out.t64", {},
         "@OUT.T64 - is read-only, cannot add to it", 1, Left::Unchanged),
    // A yes to the overwrite question, and the first save would have written over the tape.
    Row{"output is the signal file", Program::Tapeget, {{"in.tap", SourceTap()}},
        {"@in.tap", "60", "-it", "@in.tap"}, {"y"},
        "%in.tap - is the output file as well, choose another output name", 1, "in.tap",
        Left::Unchanged},
    Into("T64 image of another kind", {{"out.t64", SourcePrg()}}, "out.t64", {},
         "@OUT.T64 - is not a valid T64 image file", 1, Left::Unchanged),
    Into("T64 image empty", {{"out.t64", {}}}, "out.t64", {},
         "@OUT.T64 - is not a valid T64 image file", 1, Left::Unchanged),
    Into("T64 image full", {{"out.t64", SourceT64(1)}}, "out.t64", {},
         "Tape directory is full - @OUT.T64", 1, Left::Unchanged),
    Into("T64 image of absurd size", {{"out.t64", Image(0xFFFF, 0, 64)}}, "out.t64", {},
         "Tape directory is full - @OUT.T64", 1, Left::Unchanged),
    Into("T64 image more used than it holds", {{"out.t64", Image(5, 0xFF05, 64)}}, "out.t64", {},
         "Tape directory is full - @OUT.T64", 1, Left::Unchanged),
    // The data goes behind the directory the header announces, never into it.
    Into("T64 image cut inside its directory", {{"out.t64", Image(30, 0, 100)}}, "out.t64", {},
         "SAVING\xFA\xFA\xFA\xFA @OUT.T64 (1/30)", 0, Left::T64),
    // The data of a new entry goes to the end of the file, whatever the others claim.
    Into("T64 image whose entry points past its end",
         {{"out.t64", Patched(SourceT64(3), common::kT64HeaderSize + common::kT64DataOffsetOffset,
                              {0x00, 0x00, 0x10, 0x00})}},
         "out.t64", {}, "SAVING\xFA\xFA\xFA\xFA @OUT.T64 (2/3)", 0, Left::T64Last)),
    RowName<Row>);

// A disk that fills up: after `n` more bytes every write fails. The message takes the SAVING
// line's place, and the file that could not be finished is removed (an image it was added to is
// put back as it was).
Row DiskFull(const char* label, const std::string& output, std::vector<std::string> answers,
             std::uint64_t n, const std::string& failed, Left left = Left::Nothing) {
  return {label, Program::Tapeget, {{"in.tap", SourceTap()}},
          {"@" + output, "60", "-it", "@in.tap"}, std::move(answers),
          "@" + common::UpperCase(failed) + " - cannot be written, disk full (I/O error 39)", 1,
          failed, left, n};
}

INSTANTIATE_TEST_SUITE_P(DiskFull, TapegetBadInput, testing::Values(
    DiskFull("PRG at once", "out.prg", {}, 0, "out.prg"),
    DiskFull("PRG after the address", "out.prg", {}, 2, "out.prg"),
    DiskFull("PRG before the last byte", "out.prg", {}, SourcePrg().size() - 1, "out.prg"),
    DiskFull("P00 inside the header", "out.p00", {}, 10, "out.p00"),
    DiskFull("RAW at the second block", "out.raw", {}, 192, "out00001.raw"),
    // A new image that cannot be made is refused before the tape is read.
    DiskFull("T64 new image", "out.t64", {"", ""}, 100, "out.t64"),
    DiskFull("T64 entry's data", "out.t64", {"", ""}, 64 + 30 * 32 + 10, "out.t64",
             Left::EmptyT64)),
    RowName<Row>);
// clang-format on

}  // namespace
}  // namespace badinput
