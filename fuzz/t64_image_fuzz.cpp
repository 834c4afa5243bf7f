// Fuzzes the T64 directory parser and the T64 loader: every entry the picker would let the user
// choose is loaded and must leave a sound ProgramImage.
// Built by fuzz/build; run as `build-fuzz/t64_image_fuzz -max_len=70000`.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/program_files.h"
#include "program_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const common::T64Directory dir = common::ParseT64Directory(std::span(data, size));
  if (dir.header.DirectoryLength() > common::kT64MaxEntries) std::abort();

  fuzzing::WriteScratch(data, size);
  pc::sim::SimPc sim;
  writer::Writer w(sim.pc);
  w.settings.InputFilePath = fuzzing::ScratchFile();
  w.settings.InputFileName = "FUZZ.T64";
  w.settings.InputKind = writer::kInputT64;
  int offered = 0;
  if (pc::RunProgram(sim.pc, [&] { offered = writer::OpenT64Image(w); }) != pc::kExitOk) return 0;
  if (offered < 1 || offered > 99) std::abort();
  for (int entry = 1; entry <= offered; ++entry) {
    if (!writer::ReadT64Entry(w, entry).Loadable() || !writer::T64EntryRefusal(w, entry).empty()) {
      continue;
    }
    if (pc::RunProgram(sim.pc, [&] { writer::LoadT64Entry(w, entry); }) != pc::kExitOk) {
      std::abort();  // the refusal check promised a sound load
    }
    fuzzing::CheckImage(w.image);
  }
  if (sim.pc.Files().OpenCount() != 0) std::abort();
  return 0;
}
