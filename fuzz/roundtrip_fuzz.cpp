// No data lost on the way through tape: any program tapeout sends in one of the standard
// encodings, into a TAP or a WAV file, tapeget reads back byte for byte, with the speed found from
// each leader (and a C64 tape also at its usual speed). The first input byte chooses the way
// (bits 0-1 the encoding: C64, VIC20, PET, FAST CBM; bit 2 a WAV file; bit 3 the automatic speed
// for a C64 tape); the rest is the PRG, load address first, cut to 2 KB so that a run stays short.
#include <cstdint>
#include <string>
#include <vector>

#include "whole_runs.h"

namespace {

constexpr std::size_t kLargestProgram = 2048;

// The answers after "SAVE AS ?": the settings loop, the machine or fast menu, the save type.
std::vector<std::string> DialogueOf(std::uint8_t choice) {
  switch (choice & 3) {
    case 1:
      return {"y", "n", "n", "y", "2", "n", "1"};
    case 2:
      return {"y", "n", "n", "y", "3", "n", "1"};
    case 3:
      return {"y", "n", "n", "y", "-x", "2", "n"};
    default:
      return {"n", "1"};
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
  const bool automatic = (choice & 8) != 0 || (choice & 3) != 0;
  const std::vector<std::string> dialogue = DialogueOf(choice);

  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const fuzzing::InScratch inside;
  s.Clear();
  s.Write("in.prg", prg);
  std::vector<std::string> answers;
  if (wav) answers = {"n", "0"};
  answers.push_back("T");
  answers.insert(answers.end(), dialogue.begin(), dialogue.end());
  answers.push_back("y");
  const std::string tape = wav ? "t.wav" : "t.tap";
  const fuzzing::RunResult sent =
      fuzzing::RunTapeout({"in.prg", wav ? "-ow" : "-ot", tape}, answers);
  if (sent.code != pc::kExitOk) Fail("tapeout could not send the program", sent.transcript);

  std::vector<std::string> polarity;
  if (wav && automatic) polarity.push_back("n");
  const fuzzing::RunResult read = fuzzing::RunTapeget(
      {"out.prg", automatic ? "-a" : "60", wav ? "-iw" : "-it", tape}, polarity);
  fuzzing::CheckExitCode(read, {pc::kExitOk});
  if (s.Read("out.prg") != prg) Fail("the program came back changed", read.transcript);
  return 0;
}
