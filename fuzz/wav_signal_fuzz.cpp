// Whole tapeget runs on a WAV file (any audio file): the header check, the specified 8-bit path or
// libsndfile's reading of every container and sample format, the channel and polarity found from
// the signal, the pulse detector, the decoder and the outputs, to the end of the input.
#include <cstdint>

#include "signal_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::RunSignalLoops(data, size, true);
  return 0;
}
