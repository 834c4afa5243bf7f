#include "writer/writer.h"

namespace writer {

void SelectTimingSet(Writer&, std::uint8_t) {}

std::uint16_t AdjustPulseCode(std::uint16_t code, std::int16_t) { return code; }

}  // namespace writer
