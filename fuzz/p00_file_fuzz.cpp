// Fuzzes the P00 header parser and the PRG/P00 loader on arbitrary file contents. Built by
// fuzz/build; run as `build-fuzz/p00_file_fuzz -max_len=70000`.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/program_files.h"
#include "program_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const common::P00Header header = common::ParseP00Header(std::span(data, size));
  if (header.Name().size() > common::kP00NameSize) std::abort();

  fuzzing::WriteScratch(data, size);
  for (std::uint8_t kind : {writer::kInputPrg, writer::kInputP00}) {
    pc::sim::SimPc sim;
    writer::Writer w(sim.pc);
    w.settings.InputFilePath = fuzzing::ScratchFile();
    w.settings.InputFileName = "FUZZ";
    w.settings.InputKind = kind;
    const int code = pc::RunProgram(sim.pc, [&] { writer::LoadProgramFile(w); });
    if (code == pc::kExitOk) fuzzing::CheckImage(w.image);
    if (sim.pc.Files().OpenCount() != 0) std::abort();
  }
  return 0;
}
