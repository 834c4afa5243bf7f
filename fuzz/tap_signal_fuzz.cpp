// Whole tapeget runs on a TAP file: the header check, the pulse bytes (version 0 and the long
// pauses of versions 1 and 2), the decoder, the catalogue and the outputs, to the end of the input.
#include <cstdint>

#include "signal_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunSignalLoops(data, size, false);
  return 0;
}
