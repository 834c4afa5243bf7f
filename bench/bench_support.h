// What the benchmarks share: a scratch folder of their own, the programs they play and the signal
// files tapeout makes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "pc/sim/sim_pc.h"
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

// `bytes` as the whole of the file at `path`; a file that cannot be made is left out.
inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The writer as tapeout's front end leaves it for the largest program (at $0001, named LARGEST) in
// the C64 standard format as a BASIC program, into the TAP or WAV file at `path` (default
// polarity).
inline void SetUpLargestTransfer(writer::Writer& w, bool wav, const std::string& path) {
  writer::SelectTimingSet(w, common::kTimingC64);
  writer::SelectTimingSet(w, common::kTimingTurbo64);
  LoadProgram(w, 0x0001, ProgramBytes(kLargestProgram), "LARGEST");
  w.settings.ToFile = true;
  w.settings.WavOutput = wav;
  w.settings.OutputFilePath = path;
  w.settings.OutputFileName = "LARGEST";
  w.settings.WavPolarity = 255;
  w.settings.SaveType = 1;
}

// The transfer as tapeout runs it once the dialogue is done: the sink chosen and opened, the
// program played. To be run inside pc::RunProgram.
inline void PlayTransfer(writer::Writer& w) {
  writer::ChooseSignalSink(w);
  writer::OpenSignalSink(w);
  writer::RunStandardTransfer(w);
}

// The largest program's TAP or WAV file as tapeout writes it; gives its path.
inline std::string WriteLargestSignalFile(const std::string& path, bool wav) {
  pc::sim::SimPc sim;
  writer::Writer w(sim.pc);
  SetUpLargestTransfer(w, wav, path);
  const int code = pc::RunProgram(sim.pc, [&] { PlayTransfer(w); });
  if (code != pc::kExitOk) std::fprintf(stderr, "tapeout ended with code %d\n", code);
  return path;
}

}  // namespace bench_support
