// tapeout on bad inputs: program files cut at every header boundary, T64 images whose directory
// lies, output names that are directories, in missing folders or read-only, TAP files cut or with
// a wrong length field, and a disk that fills up during the transfer.
#include <gtest/gtest.h>

#include "badinput/bad_input_fixture.h"

namespace badinput {
namespace {

using K = FileSpec::Kind;

const Bytes kP00Start = Text("C64File");

Bytes P00() {
  const common::P00Header header = common::MakeP00Header("SOURCE");
  Bytes file(header.bytes.begin(), header.bytes.end());
  file.insert(file.end(), SourcePrg().begin(), SourcePrg().end());
  return file;
}

// The T64 image with its first entry changed at `offset` (from the entry's start).
Bytes T64Entry1(std::size_t offset, std::initializer_list<std::uint8_t> values) {
  return Patched(SourceT64(), common::kT64HeaderSize + offset, values);
}

std::vector<std::string> ToTap(const std::string& input) {
  return {"@" + input, "-ot", "@out.tap"};
}

// A row that loads `input` and writes out.tap.
Row Input(const char* label, FileSpec input, std::string message, int code, Left left,
          std::vector<std::string> answers = kTransfer) {
  const std::string name = input.name;
  return {label,       Program::Tapeout,   {std::move(input)},
          ToTap(name), std::move(answers), std::move(message),
          code,        "out.tap",          left};
}

const std::string kTooShort = " is too short to hold a load address.";
const std::string kNotP00 = "  is not a valid P00 file";

class TapeoutBadInput : public testing::TestWithParam<Row> {};

TEST_P(TapeoutBadInput, EndsWithItsMessageAndCodeAndLeavesNoFalseFile) {
  CheckRow(GetParam());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Inputs, TapeoutBadInput, testing::Values(
    Input("PRG empty", {"in.prg", {}}, "Sorry but @IN.PRG" + kTooShort, 1, Left::Nothing),
    Input("PRG of 1 byte", {"in.prg", {0x01}}, "Sorry but @IN.PRG" + kTooShort, 1, Left::Nothing),
    Input("PRG of 2 bytes sends an empty program", {"in.prg", {0x01, 0x08}}, "Saving @OUT.TAP", 0,
          Left::Tap),
    Input("PRG too big", {"in.prg", Bytes(65535, 1)}, "Sorry but @IN.PRG is too big.", 1,
          Left::Nothing),
    Input("P00 empty", {"in.p00", {}}, "@IN.P00" + kNotP00, 1, Left::Nothing),
    Input("P00 cut inside its signature", {"in.p00", Cut(kP00Start, 6)}, "@IN.P00" + kNotP00, 1,
          Left::Nothing),
    Input("P00 cut at 7", {"in.p00", Cut(P00(), 7)}, "Sorry but @IN.P00" + kTooShort, 1,
          Left::Nothing),
    Input("P00 cut at 8", {"in.p00", Cut(P00(), 8)}, "Sorry but @IN.P00" + kTooShort, 1,
          Left::Nothing),
    Input("P00 cut at 25", {"in.p00", Cut(P00(), 25)}, "Sorry but @IN.P00" + kTooShort, 1,
          Left::Nothing),
    Input("P00 cut at 26", {"in.p00", Cut(P00(), 26)}, "Sorry but @IN.P00" + kTooShort, 1,
          Left::Nothing),
    Input("P00 cut at 27", {"in.p00", Cut(P00(), 27)}, "Sorry but @IN.P00" + kTooShort, 1,
          Left::Nothing),
    Input("P00 cut at 28 sends an empty program", {"in.p00", Cut(P00(), 28)}, "Saving @OUT.TAP",
          0, Left::Tap, {"n", "1", "y"}),
    Input("T64 empty", {"in.t64", {}}, "@IN.T64 - is not a valid T64 image file", 1,
          Left::Nothing),
    Input("T64 cut at 32", {"in.t64", Cut(SourceT64(), 32)}, "@IN.T64 - is empty !", 1,
          Left::Nothing),
    // The picker lists what it has; Enter on an entry that cannot be placed says why, Esc leaves.
    Row{"T64 cut at 64", Program::Tapeout, {{"in.t64", Cut(SourceT64(), 64)}}, ToTap("in.t64"),
        {}, "Entry 01 cannot be loaded: its data offset is below 2", 0, "out.tap",
        Left::Nothing, std::nullopt, {pc::kScanEnter, pc::kScanEsc}},
    // Only the load-address slot in front of the data is there: an empty program, as the
    // directory's end address is trusted only as far as the image reaches.
    Row{"T64 cut at 96", Program::Tapeout, {{"in.t64", Cut(SourceT64(1), 96)}}, ToTap("in.t64"),
        Then({"n", "1", "y"}, {}), "END ADDRESS\xFA\xFA\xFA\xFA\xFA\xFA 2049", 0, "out.tap",
        Left::Tap, std::nullopt, {pc::kScanEnter}},
    Row{"T64 entry's data cut", Program::Tapeout, {{"in.t64", Cut(SourceT64(1), 96 + 50)}},
        ToTap("in.t64"), {"n", "1", "y"}, "END ADDRESS\xFA\xFA\xFA\xFA\xFA\xFA 2099", 0,
        "out.tap", Left::Tap, std::nullopt, {pc::kScanEnter}},
    Row{"T64 data offset past the end", Program::Tapeout,
        {{"in.t64", T64Entry1(common::kT64DataOffsetOffset, {0x00, 0x00, 0x10, 0x00})}},
        ToTap("in.t64"), {}, "Entry 01 cannot be loaded: its data lies beyond the end of the image",
        0, "out.tap", Left::Nothing, std::nullopt, {pc::kScanEnter, pc::kScanEsc}},
    Row{"T64 end below start", Program::Tapeout,
        {{"in.t64", T64Entry1(common::kT64EndOffset, {0x00, 0x08})}}, ToTap("in.t64"), {},
        "Entry 01 cannot be loaded: its end address lies below its start address", 0, "out.tap",
        Left::Nothing, std::nullopt, {pc::kScanEnter, pc::kScanEsc}},
    // The end address is trusted up to 65534 bytes: the rest of the image is taken in.
    Row{"T64 entry of absurd size", Program::Tapeout,
        {{"in.t64", T64Entry1(common::kT64EndOffset, {0xFF, 0xFF})}}, ToTap("in.t64"),
        {"n", "1", "y"}, "Saving @OUT.TAP", 0, "out.tap", Left::Tap, std::nullopt,
        {pc::kScanEnter}},
    Row{"T64 directory of absurd size", Program::Tapeout,
        {{"in.t64", Patched(SourceT64(), common::kT64DirectorySizeOffset,
                            {0xFF, 0xFF, 0xFF, 0xFF})}},
        ToTap("in.t64"), {"n", "1", "y"}, "Sorry, only 1 - 99 entries are supported", 0,
        "out.tap", Left::Tap, std::nullopt, {pc::kScanEnter}},
    Input("T64 without used entries",
          {"in.t64", Patched(SourceT64(), common::kT64UsedEntriesOffset, {0, 0})},
          "@IN.T64 - is empty !", 1, Left::Nothing),
    Input("input is a directory", Directory("in.prg"), "File not found - @IN.PRG", 1,
          Left::Nothing)),
    RowName<Row>);

// The output file questions, before anything is written.
INSTANTIATE_TEST_SUITE_P(Outputs, TapeoutBadInput, testing::Values(
    Row{"missing input", Program::Tapeout, {}, ToTap("in.prg"), {},
        "File not found - @IN.PRG", 1, "out.tap", Left::Nothing},
    Row{"TAP output is a directory", Program::Tapeout,
        {{"in.prg", SourcePrg()}, Directory("out.tap")}, ToTap("in.prg"), {},
        "@OUT.TAP - is not a valid filename", 1, "out.tap", Left::Unchanged},
    Row{"WAV output is a directory", Program::Tapeout,
        {{"in.prg", SourcePrg()}, Directory("out.wav")}, {"@in.prg", "-ow", "@out.wav"}, {},
        "@OUT.WAV - is not a valid filename", 1, "out.wav", Left::Unchanged},
    Row{"TAP output in a missing folder", Program::Tapeout, {{"in.prg", SourcePrg()}},
        {"@in.prg", "-ot", "@none/out.tap"}, {}, "@NONE/OUT.TAP - I/O error (3)", 1,
        "none", Left::Nothing},
    Row{"TAP output read-only", Program::Tapeout,
        {{"in.prg", SourcePrg()}, ReadOnly("out.tap", SourceTap())}, ToTap("in.prg"), {},
        "@OUT.TAP - is not a valid filename", 1, "out.tap", Left::Unchanged},
    Row{"WAV output read-only", Program::Tapeout,
        {{"in.prg", SourcePrg()}, ReadOnly("out.wav", Bytes(100, 0x80))},
        {"@in.prg", "-ow", "@out.wav"}, {}, "@OUT.WAV - is not a valid filename", 1, "out.wav",
        Left::Unchanged},
    // Asked nothing: a yes to the overwrite question would have lost the image's other entries.
    Row{"WAV output is the input", Program::Tapeout, {{"in.t64", SourceT64(3)}},
        {"@in.t64", "-ow", "@in.t64"}, {}, "@IN.T64 - is the input file itself, choose another "
        "output file", 1, "in.t64", Left::Unchanged},
    Row{"TAP output holds something else", Program::Tapeout,
        {{"in.prg", SourcePrg()}, {"out.tap", SourcePrg()}}, ToTap("in.prg"), {},
        "@OUT.TAP - is not a valid TAP file", 1, "out.tap", Left::Unchanged},
    Row{"TAP output empty", Program::Tapeout, {{"in.prg", SourcePrg()}, {"out.tap", {}}},
        ToTap("in.prg"), {}, "@OUT.TAP - is not a valid TAP file", 1, "out.tap",
        Left::Unchanged},
    Row{"TAP output cut at 11", Program::Tapeout,
        {{"in.prg", SourcePrg()}, {"out.tap", Cut(SourceTap(), 11)}}, ToTap("in.prg"), {},
        "@OUT.TAP - is not a valid TAP file", 1, "out.tap", Left::Unchanged},
    // The signature alone: appending would patch the length field over the first new pulses.
    Row{"TAP output cut at 12", Program::Tapeout,
        {{"in.prg", SourcePrg()}, {"out.tap", Cut(SourceTap(), 12)}}, ToTap("in.prg"), {},
        "@OUT.TAP - is not a valid TAP file", 1, "out.tap", Left::Unchanged},
    Row{"TAP output cut at 19", Program::Tapeout,
        {{"in.prg", SourcePrg()}, {"out.tap", Cut(SourceTap(), 19)}}, ToTap("in.prg"), {},
        "@OUT.TAP - is not a valid TAP file", 1, "out.tap", Left::Unchanged},
    Row{"TAP output cut at 20 is appended to", Program::Tapeout,
        {{"in.prg", SourcePrg()}, {"out.tap", Cut(SourceTap(), 20)}}, ToTap("in.prg"),
        Then({"a"}, kTransfer), "Saving @OUT.TAP", 0, "out.tap", Left::Tap},
    Row{"TAP output with a wrong length field gets the right one", Program::Tapeout,
        {{"in.prg", SourcePrg()},
         {"out.tap", Patched(SourceTap(), common::kTapLengthOffset, {0xFF, 0xFF, 0xFF, 0x7F})}},
        ToTap("in.prg"), Then({"a"}, kTransfer), "Saving @OUT.TAP", 0, "out.tap", Left::Tap}));

// A disk that fills up: after `n` more bytes every write fails. The message names the file, and
// the file the transfer could not finish is removed.
Row DiskFull(const char* label, bool wav, std::uint64_t n) {
  const std::string out = wav ? "out.wav" : "out.tap";
  std::vector<std::string> answers = wav ? Then({"n", "0"}, kTransfer) : kTransfer;
  return {label, Program::Tapeout, {{"in.prg", SourcePrg()}},
          {"@in.prg", wav ? "-ow" : "-ot", "@" + out}, std::move(answers),
          "@" + common::UpperCase(out) + " - cannot be written, disk full (I/O error 39)", 1,
          out, Left::Nothing, n};
}

INSTANTIATE_TEST_SUITE_P(DiskFull, TapeoutBadInput, testing::Values(
    DiskFull("TAP at once", false, 0),
    DiskFull("TAP inside the header", false, 10),
    DiskFull("TAP after the first buffer", false, 32768),
    DiskFull("TAP before the last byte", false, SourceTap().size() - 1),
    DiskFull("TAP at the length patch", false, SourceTap().size()),
    DiskFull("WAV at once", true, 0),
    DiskFull("WAV inside the header", true, 20),
    DiskFull("WAV in the middle", true, SourceWav().size() / 2),
    DiskFull("WAV at the size patch", true, SourceWav().size())),
    RowName<Row>);
// clang-format on

}  // namespace
}  // namespace badinput
