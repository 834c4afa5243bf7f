// Whole tapeget runs on a WAV file: the header check, the sample rate, the interpolation and the
// cycle search, the decoder and the outputs, to the end of the input.
#include <cstdint>

#include "signal_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunSignalLoops(data, size, true);
  return 0;
}
