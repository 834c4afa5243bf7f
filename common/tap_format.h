// The TAP file (C64-TAPE-RAW), as both programs meet it. Little-endian:
//   0  the 12 signature characters, no terminator
//   12 version (0 when created; an appended file keeps its own)   13 three reserved bytes
//   16 length of the pulse data, 32 bits = file size - 20
//   20 one byte per pulse: its whole length in units of 8 Commodore cycles; 0 bytes only make
//      up pauses and the trailer (stretches without pulses)
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

inline constexpr std::string_view kTapSignature = "C64-TAPE-RAW";
inline constexpr std::size_t kTapVersionOffset = 12;
inline constexpr std::size_t kTapLengthOffset = 16;
inline constexpr std::size_t kTapHeaderSize = 20;

}  // namespace common
