// What the benchmarks share: a scratch folder of their own and the programs they play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/writer.h"

namespace bench_support {

// A folder below the system's temporary one, made on first use; files in it are overwritten.
inline std::filesystem::path BenchDir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// `count` bytes that no encoder or decoder can shorten into a pattern.
inline std::vector<std::uint8_t> ProgramBytes(std::size_t count, std::uint32_t seed = 12345) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// The writer's image as the loader would leave it for a PRG of these bytes at `start`.
inline void LoadProgram(writer::Writer& w, std::uint16_t start,
                        const std::vector<std::uint8_t>& bytes, const std::string& name) {
  writer::ProgramImage& image = w.image;
  image.ByteCount = static_cast<std::uint16_t>(bytes.size() + 2);
  image.StartAddress = start;
  image.EndAddress = static_cast<std::uint16_t>(start + bytes.size());
  image.ProgramBuffer[0] = static_cast<std::uint8_t>(start & 0xFF);
  image.ProgramBuffer[1] = static_cast<std::uint8_t>(start >> 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) image.ProgramBuffer[i + 2] = bytes[i];
  image.TapeName = name;
}

// The largest program a PRG holds: 65532 bytes after its load address.
inline constexpr std::size_t kLargestProgram = 65534 - 2;

}  // namespace bench_support
