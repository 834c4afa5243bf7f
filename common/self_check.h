// The executable's guard against being changed: the build appends a trailer to each program (an
// 8-byte magic, then the CRC32 of every byte before the trailer, little-endian), and the program
// checks it at start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/console.h"

namespace common {

inline constexpr std::array<std::uint8_t, 8> kSelfCheckMagic = {'C', 'B', 'M', 'T',
                                                                'S', 'E', 'A', 'L'};
inline constexpr std::size_t kSelfCheckTrailerSize = kSelfCheckMagic.size() + 4;

// The image with its trailer: an existing trailer is replaced, so stamping twice gives the same.
std::vector<std::uint8_t> StampImage(std::span<const std::uint8_t> image);
// True when the image ends in a trailer whose checksum matches the bytes before it.
bool ImageUntouched(std::span<const std::uint8_t> image);
// The same for a file; false when it cannot be read.
bool ExecutableUntouched(const std::string& path);

// The check at program start: on a changed executable both messages (the writer through its
// console layer, the reader through DOS standard output), a beep and exit code 1. An empty
// Pc::executablePath skips it.
void RunSelfCheck(Console& console);

}  // namespace common
