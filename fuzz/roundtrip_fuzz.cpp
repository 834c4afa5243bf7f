// No data lost on the way through tape: any program tapeout sends in one of the standard
// encodings, into a TAP or a WAV file, tapeget reads back byte for byte, at the encoding's speed or
// with the speed found from each leader. The first input byte chooses the way (bits 0-1 the
// encoding: C64, VIC20, PET, FAST CBM; bit 2 a WAV file; bit 3 the automatic speed); the rest is
// the PRG, load address first, cut to 2 KB so that a run stays short.
#include <cstdint>
#include <string>
#include <vector>

#include "whole_runs.h"

namespace {

constexpr std::size_t kLargestProgram = 2048;

struct Way {
  std::vector<std::string> dialogue;  // machine menu answers, after "CHANGE SETTINGS"
  std::string speed;
};

Way WayOf(std::uint8_t choice) {
  switch (choice & 3) {
    case 1:
      return {{"y", "n", "n", "y", "2", "n", "1"}, "48"};
    case 2:
      return {{"y", "n", "n", "y", "3", "n", "1"}, "56"};
    case 3:
      return {{"y", "n", "n", "y", "-x", "2", "n"}, "27"};
    default:
      return {{"n", "1"}, "60"};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzing::Fail;
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  fuzzing::Bytes prg(data + 1, data + std::min(size, kLargestProgram + 1));
  if (prg.size() < common::kPrgLoadAddressSize) prg.insert(prg.begin(), {0x01, 0x08});
  const bool wav = (choice & 4) != 0;
  // Only the C64's WAV reads at a fixed speed; the others' are read as the users of the other
  // machines' tapes do, with the speed found from each leader.
  const bool automatic = (choice & 8) != 0 || (wav && (choice & 3) != 0);
  const Way way = WayOf(choice);

  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const fuzzing::InScratch inside;
  s.Clear();
  s.Write("in.prg", prg);
  std::vector<std::string> answers;
  if (wav) answers = {"n", "0"};
  answers.push_back("T");
  answers.insert(answers.end(), way.dialogue.begin(), way.dialogue.end());
  answers.push_back("y");
  const std::string tape = wav ? "t.wav" : "t.tap";
  const fuzzing::RunResult sent =
      fuzzing::RunTapeout({"in.prg", wav ? "-ow" : "-ot", tape}, answers);
  if (sent.code != pc::kExitOk) Fail("tapeout could not send the program", sent.transcript);

  std::vector<std::string> polarity;
  if (wav && automatic) polarity.push_back("n");
  const fuzzing::RunResult read = fuzzing::RunTapeget(
      {"out.prg", automatic ? "-a" : way.speed, wav ? "-iw" : "-it", tape}, polarity);
  fuzzing::CheckExitCode(read, {pc::kExitOk});
  if (s.Read("out.prg") != prg) Fail("the program came back changed", read.transcript);
  return 0;
}
