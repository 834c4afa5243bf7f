#include "writer/writer.h"

namespace writer {

void PrepareWaveforms(Writer&) {}

void PutSample(Writer&, std::uint8_t) {}

}  // namespace writer
