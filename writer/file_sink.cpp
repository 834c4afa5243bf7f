#include "writer/writer.h"

namespace writer {

void OpenFileSink(Writer&) {}

void WritePulseCode(Writer&, std::uint16_t) {}

void CloseFileSink(Writer&) {}

}  // namespace writer
