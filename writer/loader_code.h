// The constant 6502 blocks of the fast formats. Only the FAST SAVE 64 loader is ever changed, and
// only in a working copy (fast_formats.cpp); these stay as stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace writer {

inline constexpr std::size_t kFastSaveLoaderSize = 93;
inline constexpr std::size_t kTurboLoaderSize = 171;
inline constexpr std::size_t kTurboStubSize = 16;

// Where the blocks sit in the Commodore's memory.
inline constexpr std::uint16_t kFastSaveLoaderStart = 0x02A7;
inline constexpr std::uint16_t kFastSaveLoaderEnd = 0x0304;  // exclusive
inline constexpr std::uint16_t kTurboStubStart = 0x032C;
inline constexpr std::uint16_t kTurboStubEnd = 0x033C;  // exclusive

extern const std::array<std::uint8_t, kFastSaveLoaderSize> kFastSaveLoader;
extern const std::array<std::uint8_t, kTurboLoaderSize> kTurboLoaderC64;
extern const std::array<std::uint8_t, kTurboStubSize> kTurboStubC64;
extern const std::array<std::uint8_t, kTurboLoaderSize> kTurboLoaderVic20;
extern const std::array<std::uint8_t, kTurboStubSize> kTurboStubVic20;

}  // namespace writer
