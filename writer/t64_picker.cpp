#include "writer/writer.h"

namespace writer {

void T64Picker(Writer&) {}

std::string HexWord(std::uint16_t) { return "0000"; }

}  // namespace writer
