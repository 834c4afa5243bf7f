// tapeout's command line and every question it asks, from the output-file questions through the
// settings dialogue, the machine and save-type menus and the T64 picker to the transfer into a TAP
// or WAV file or a printer port. A TAP or WAV file a run that ends with 0 has written must be one
// tapeget takes: its header valid and its size fields those of the file.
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
  // Only the sink writes the output (the name check removes its trial file), so an output file
  // the run made or changed is one the transfer wrote, and a run that ended with 0 finished it.
  if (run.code != pc::kExitOk || !settings.ToFile || settings.OutputFilePath.empty()) return 0;
  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  if (!s.Exists(settings.OutputFilePath) ||
      std::filesystem::is_directory(s.path() / settings.OutputFilePath)) {
    return 0;
  }
  const fuzzing::Bytes file = s.Read(settings.OutputFilePath);
  const fuzzing::Bytes* before = fuzzing::FixtureNamed(settings.OutputFilePath);
  if (before != nullptr && *before == file) return 0;
  if (settings.WavOutput) {
    if (common::ParseWavHeader(file).check != common::WavHeaderCheck::Valid ||
        common::ReadLong(file, common::kWavRiffSizeOffset) != file.size() - 8 ||
        common::ReadLong(file, common::kWavDataSizeOffset) !=
            file.size() - common::kWavHeaderSize) {
      fuzzing::Fail("a WAV file the run wrote has a wrong header", run.transcript);
    }
  } else {
    const common::TapHeader tap = common::ParseTapHeader(file);
    if (tap.check != common::TapHeaderCheck::Valid ||
        tap.length != file.size() - common::kTapHeaderSize) {
      fuzzing::Fail("a TAP file the run wrote has a wrong header", run.transcript);
    }
  }
  return 0;
}
