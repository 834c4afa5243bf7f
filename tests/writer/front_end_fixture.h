// A whole tapeout run on a fresh simulated PC, with files in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "support/temp_dir.h"
#include "support/text_count.h"
#include "writer/writer.h"

namespace frontend_test {

using test_support::TempDir;

// A PRG for $0801 with `size` program bytes.
inline std::vector<std::uint8_t> Prg(std::size_t size = 5) {
  std::vector<std::uint8_t> bytes{0x01, 0x08};
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
  return bytes;
}

using test_support::Count;

struct WriterRun {
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};

  WriterRun() { sim.SetPrinterPorts({pc::kLpt1Base, pc::kLpt2Base}); }

  int Run(const std::vector<std::string>& params) {
    return pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, params); });
  }
  int Parse(const std::vector<std::string>& params) {
    return pc::RunProgram(sim.pc, [&] { writer::ParseCommandLine(w, params); });
  }
  int Dialogue() {
    return pc::RunProgram(sim.pc, [&] { writer::RunSettingsDialogue(w); });
  }
  const std::string& Transcript() const { return sim.transcript; }
};

}  // namespace frontend_test
