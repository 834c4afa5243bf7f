#include "common/program_files.h"

namespace common {

std::uint16_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
std::uint32_t ReadLong(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(ReadWord(bytes, offset)) |
         (static_cast<std::uint32_t>(ReadWord(bytes, offset + 2)) << 16);
}
void WriteWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
void WriteLong(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  WriteWord(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  WriteWord(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace common
