// tapeget adding a program to an existing T64 image: the input is that image, the tape a small one
// of our own. Whatever the image holds, the run ends with 0 or 1 without asking anything; an image
// refused or left unsaved is left as it was; an image saved into keeps every byte but its
// used-entry count and the new entry, gains the program's bytes at its end, and tapeout loads the
// new entry back as the program that was on the tape.
#include <cstdint>
#include <span>
#include <string>

#include "whole_runs.h"

namespace {

using fuzzing::Bytes;

const Bytes kProgram = fuzzing::Prg({0xA9, 0x01, 0x8D, 0x20, 0xD0, 0x60});

const Bytes& Tape() {
  static const Bytes tape = fuzzing::ShortenTapLeaders(fuzzing::MakeTape(kProgram, false), 300);
  return tape;
}

bool Within(std::size_t i, std::size_t from, std::size_t size) {
  return i >= from && i < from + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzing::Fail;
  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const Bytes& tape = Tape();
  const fuzzing::InScratch inside;
  s.Clear();
  const std::span<const std::uint8_t> before(data, size);
  s.Write("tape.tap", tape);
  s.Write("img.t64", before);

  const fuzzing::RunResult run = fuzzing::RunTapeget({"img.t64", "60", "-it", "tape.tap"});
  fuzzing::CheckExitCode(run, {pc::kExitOk, pc::kExitError});
  fuzzing::CheckCleanEnd(run);
  const Bytes after = s.Read("img.t64");
  if (s.Names() != std::vector<std::string>{"img.t64", "tape.tap"}) Fail("a file was left");

  const std::size_t saves = fuzzing::SavedLines(run.transcript);
  if (saves == 0) {
    if (!std::equal(after.begin(), after.end(), before.begin(), before.end())) {
      Fail("an image nothing was saved into was changed", run.transcript);
    }
    return 0;
  }
  if (saves != 1) Fail("the one program was saved more than once", run.transcript);

  const common::T64Directory old = common::ParseT64Directory(before);
  const std::size_t k = (old.header.UsedEntries() & 0xFF) + 1u;
  const std::size_t entryAt = common::kT64HeaderSize + common::kT64EntrySize * (k - 1);
  const std::size_t directoryEnd =
      common::kT64HeaderSize + common::kT64EntrySize * old.header.DirectoryLength();
  const std::size_t dataAt = std::max(size, directoryEnd);
  const std::size_t programSize = kProgram.size() - common::kPrgLoadAddressSize;
  if (after.size() != dataAt + programSize) Fail("the image did not grow by the program");
  for (std::size_t i = 0; i < size; ++i) {
    if (Within(i, common::kT64UsedEntriesOffset, 2) || Within(i, entryAt, common::kT64EntrySize)) {
      continue;
    }
    if (after[i] != before[i]) Fail("byte " + std::to_string(i) + " of the image changed");
  }
  if (!std::equal(kProgram.begin() + common::kPrgLoadAddressSize, kProgram.end(),
                  after.begin() + static_cast<long>(dataAt))) {
    Fail("the program's bytes are not at the end of the image");
  }
  const common::T64Directory now = common::ParseT64Directory(after);
  if ((now.header.UsedEntries() & 0xFF) != k) Fail("the used-entry count is not one up");

  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  w.settings.InputFilePath = "img.t64";
  w.settings.InputFileName = "IMG.T64";
  w.settings.InputKind = writer::kInputT64;
  const int entry = static_cast<int>(k);
  if (pc::RunProgram(sim.pc, [&] {
        if (writer::OpenT64Image(w) < entry) Fail("tapeout does not offer the new entry");
        writer::LoadT64Entry(w, entry);
      }) != pc::kExitOk) {
    Fail("tapeout cannot load the new entry: " + sim.transcript, run.transcript);
  }
  const writer::ProgramImage& image = w.image;
  if (image.StartAddress != 0x0801 || image.ByteCount != kProgram.size() ||
      !std::equal(kProgram.begin() + common::kPrgLoadAddressSize, kProgram.end(),
                  image.ProgramBuffer.begin() + common::kPrgLoadAddressSize)) {
    Fail("tapeout loads another program from the new entry");
  }
  return 0;
}
