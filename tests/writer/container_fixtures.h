// Small program files made in the test: a temporary folder per test, PRG, P00 and T64 bytes, and a
// writer on a fresh simulated PC whose input is one of them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/program_files.h"
#include "common/text.h"
#include "pc/sim/sim_pc.h"
#include "support/temp_dir.h"
#include "writer/writer.h"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

using test_support::TempDir;

inline Bytes Prg(std::uint16_t load, const Bytes& data) {
  Bytes out{static_cast<std::uint8_t>(load & 0xFF), static_cast<std::uint8_t>(load >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes P00(const std::string& name, const Bytes& prgPart) {
  const common::P00Header h = common::MakeP00Header(name);
  Bytes out(h.bytes.begin(), h.bytes.end());
  out.insert(out.end(), prgPart.begin(), prgPart.end());
  return out;
}

struct T64Item {
  std::uint16_t start = 0x0801;
  Bytes data;
  std::string name = "PROGRAM";
  std::uint8_t entryType = common::kT64EntryTapeFile;
  std::uint8_t fileType = 0x82;
  std::optional<std::uint16_t> end = std::nullopt;         // default: start + data size
  std::optional<std::uint32_t> dataOffset = std::nullopt;  // default: where its data is placed
};

// Header, a directory of `directorySize` slots (the items in the first ones), then every item's
// data one after the other.
inline Bytes T64(const std::vector<T64Item>& items, std::uint16_t directorySize,
                 std::uint16_t usedEntries, const std::string& title = "TEST TAPE") {
  const common::T64Header header = common::MakeT64Header(title, directorySize, usedEntries);
  Bytes out(header.bytes.begin(), header.bytes.end());
  const std::size_t slots = std::max<std::size_t>(directorySize & 0xFF, items.size());
  std::uint32_t offset =
      static_cast<std::uint32_t>(common::kT64HeaderSize + slots * common::kT64EntrySize);
  for (const T64Item& item : items) {
    const auto end = item.end.value_or(static_cast<std::uint16_t>(item.start + item.data.size()));
    const common::T64Entry e = common::MakeT64Entry(item.entryType, item.fileType, item.start, end,
                                                    item.dataOffset.value_or(offset), item.name);
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    offset += static_cast<std::uint32_t>(item.data.size());
  }
  out.resize(common::kT64HeaderSize + slots * common::kT64EntrySize, 0);
  for (const T64Item& item : items) out.insert(out.end(), item.data.begin(), item.data.end());
  return out;
}

// A writer on a fresh simulated PC, its input named `typed` (upper-cased for the messages).
struct Rig {
  explicit Rig(const std::string& path, std::uint8_t kind) {
    w.settings.InputFilePath = path;
    w.settings.InputFileName = common::UpperCase(std::filesystem::path(path).filename().string());
    w.settings.InputKind = kind;
  }
  template <typename F>
  int Run(F body) {
    return pc::RunProgram(sim.pc, body);
  }

  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
};

}  // namespace fixtures
