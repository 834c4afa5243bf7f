// tapeout's command line and every question it asks, from the output-file questions through the
// settings dialogue, the machine and save-type menus and the T64 picker to the transfer into a TAP
// or WAV file or a printer port. A TAP or WAV file the run reports as saved must be one tapeget
// takes: its header valid and its size fields those of the file.
#include <cstdint>

#include "cli_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::TypedInput in = fuzzing::SplitTyped(data, size);
  const fuzzing::InScratch inside;
  fuzzing::PlaceFixtures();
  writer::WriterSettings settings;
  const fuzzing::RunResult run = [&] {
    pc::sim::SimPc sim;
    writer::Writer w{sim.pc};
    for (const std::string& a : in.answers) sim.Answer(a);
    fuzzing::ScriptUser(sim);
    fuzzing::RunResult out;
    out.code = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, in.params); });
    out.transcript = std::move(sim.transcript);
    settings = w.settings;
    return out;
  }();
  fuzzing::CheckCliRun(run);
  if (run.code != pc::kExitOk || !settings.ToFile ||
      run.transcript.find("Saving ") == std::string::npos) {
    return 0;
  }
  const fuzzing::Bytes file = fuzzing::Scratch::Get().Read(settings.OutputFilePath);
  if (settings.WavOutput) {
    if (common::ParseWavHeader(file).check != common::WavHeaderCheck::Valid ||
        common::ReadLong(file, common::kWavRiffSizeOffset) != file.size() - 8 ||
        common::ReadLong(file, common::kWavDataSizeOffset) !=
            file.size() - common::kWavHeaderSize) {
      fuzzing::Fail("a WAV file reported saved has a wrong header", run.transcript);
    }
  } else {
    const common::TapHeader tap = common::ParseTapHeader(file);
    if (tap.check != common::TapHeaderCheck::Valid ||
        tap.length != file.size() - common::kTapHeaderSize) {
      fuzzing::Fail("a TAP file reported saved has a wrong header", run.transcript);
    }
  }
  return 0;
}
