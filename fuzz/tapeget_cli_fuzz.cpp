// tapeget's command line in all its forms and every question it asks: the port check, the signal
// file questions, the overwrite question, the new-image dialogue, the polarity question; then the
// load, view, calibration or speaker echo that follows, ended by the signal file or Esc. A run that
// ends with 0 has saved nothing doubtful.
#include <cstdint>

#include "cli_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::TypedInput in = fuzzing::SplitTyped(data, size);
  const fuzzing::InScratch inside;
  fuzzing::PlaceFixtures();
  const fuzzing::RunResult run = fuzzing::RunTapeget(in.params, in.answers, fuzzing::ScriptUser);
  fuzzing::CheckCliRun(run);
  fuzzing::CheckCleanEnd(run);
  return 0;
}
