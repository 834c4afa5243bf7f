// What the sink tests share: a fresh simulated PC and writer per test, a private folder for the
// files, and small readers of what a run left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "writer/cbm_encoder.h"
#include "writer/writer.h"

namespace sinktest {

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Long(const std::vector<std::uint8_t>& b, std::size_t offset) {
  return static_cast<std::uint32_t>(b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) |
                                    (static_cast<std::uint32_t>(b[offset + 3]) << 24));
}

class SinkTest : public ::testing::Test {
 protected:
  SinkTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir = std::filesystem::temp_directory_path() / ("cbmtape-sinks-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~SinkTest() override { std::filesystem::remove_all(dir); }

  // File output to `file` in the test's folder; the name shown is the upper-cased one.
  void UseFile(const std::string& file, bool wav) { UsePath((dir / file).string(), wav); }
  void UsePath(const std::string& path, bool wav) {
    w.settings.ToFile = true;
    w.settings.WavOutput = wav;
    w.settings.OutputFilePath = path;
    std::string shown = std::filesystem::path(path).filename().string();
    for (char& c : shown) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    w.settings.OutputFileName = shown;
  }

  // The C64 codes and half-periods without going through the encoder's tables.
  void UseCodes(std::uint16_t s, std::uint16_t m, std::uint16_t l, std::uint16_t ts,
                std::uint16_t tl) {
    w.timing.shortCode = s;
    w.timing.mediumCode = m;
    w.timing.longCode = l;
    w.timing.turboShortCode = ts;
    w.timing.turboLongCode = tl;
  }

  // The sink chosen and opened as the front end does it around its last question.
  void OpenSink() {
    writer::ChooseSignalSink(w);
    writer::OpenSignalSink(w);
  }
  writer::TapSink& Tap() { return std::get<writer::TapSink>(w.sink); }
  writer::WavSink& Wav() { return std::get<writer::WavSink>(w.sink); }

  int Run(const std::function<void()>& body) { return pc::RunProgram(sim.pc, body); }

  std::vector<std::uint8_t> Output() const { return ReadFileBytes(w.settings.OutputFilePath); }

  // The screen rows as text, for messages that must or must not be shown.
  std::string Screen() const {
    std::string all;
    for (int row = 1; row <= pc::kTextRows; ++row) all += sim.Row(row) + "\n";
    return all;
  }

  std::filesystem::path dir;
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
};

}  // namespace sinktest
