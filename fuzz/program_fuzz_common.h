// Shared by the program-file fuzz targets: the input goes into one scratch file per process, and
// a writer on a fresh simulated PC loads it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pc/sim/sim_pc.h"
#include "writer/writer.h"

namespace fuzzing {

inline const std::string& ScratchFile() {
  static const std::string path = "/tmp/cbmtape-fuzz-" + std::to_string(getpid()) + ".bin";
  return path;
}

inline void WriteScratch(const std::uint8_t* data, std::size_t size) {
  std::ofstream(ScratchFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The image a load left must be one the encoders can send.
inline void CheckImage(const writer::ProgramImage& image) {
  if (image.ByteCount < 2 || image.ByteCount > 65534) std::abort();
  if (image.EndAddress != static_cast<std::uint16_t>(image.StartAddress + image.ByteCount - 2)) {
    std::abort();
  }
  if (image.LastByte != image.ProgramBuffer[image.ByteCount - 1]) std::abort();
}

}  // namespace fuzzing
