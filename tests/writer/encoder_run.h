// Runs one whole transfer into a TAP file on a simulated PC, set up the way the front end leaves
// the writer after its dialogue: the machine's timing sets and flags, the loaded image, the sink.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "tape_expectation.h"
#include "writer/writer.h"

namespace encoder_test {

// The encodings a user can pick, by machine menu and save type.
enum class Encoding {
  C64Basic,
  C64Fixed,
  Vic20Basic,
  Vic20Fixed,
  PetBasic,
  PetFixed,
  C16Basic,
  C16Fixed,
  FastCbm,
  FastSave64,
  TurboTape64,
  TurboTapeVic,
};

// Equal byte for byte; on a difference names the first offset instead of dumping both files.
inline void ExpectSameBytes(const std::vector<std::uint8_t>& actual,
                            const std::vector<std::uint8_t>& expected) {
  const std::size_t n = std::min(actual.size(), expected.size());
  std::size_t at = 0;
  while (at < n && actual[at] == expected[at]) ++at;
  if (at == n && actual.size() == expected.size()) return;
  ADD_FAILURE() << "sizes " << actual.size() << " / " << expected.size()
                << ", first difference at offset " << at << ": "
                << (at < actual.size() ? int(actual[at]) : -1) << " instead of "
                << (at < expected.size() ? int(expected[at]) : -1);
}

class EncoderRun {
 public:
  EncoderRun() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& ch : name) {
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("encoder_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::create_directories(dir_);
  }
  ~EncoderRun() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};

  void Configure(Encoding e) {
    using namespace writer;
    WriterSettings& s = w.settings;
    SelectTimingSet(w, 1);
    SelectTimingSet(w, 10);
    auto saveType = [&](std::uint8_t type) {
      s.SaveType = type;
      s.HeaderFileType = type == 2 ? 3 : 1;
    };
    switch (e) {
      case Encoding::C64Basic:
        saveType(1);
        break;
      case Encoding::C64Fixed:
        saveType(2);
        break;
      case Encoding::TurboTape64:
        saveType(3);
        break;
      case Encoding::Vic20Basic:
      case Encoding::Vic20Fixed:
      case Encoding::TurboTapeVic:
        s.MachineProfile = kProfileVic20;
        SelectTimingSet(w, 2);
        SelectTimingSet(w, 9);
        saveType(e == Encoding::Vic20Basic ? 1 : e == Encoding::Vic20Fixed ? 2 : 3);
        s.TurboVic = e == Encoding::TurboTapeVic;
        break;
      case Encoding::PetBasic:
      case Encoding::PetFixed:
        s.MachineProfile = kProfilePet;
        SelectTimingSet(w, 3);
        saveType(e == Encoding::PetBasic ? 1 : 2);
        break;
      case Encoding::C16Basic:
      case Encoding::C16Fixed:
        s.MachineProfile = kProfileC16;
        SelectTimingSet(w, 4);
        s.C16Gaps = true;
        saveType(e == Encoding::C16Basic ? 1 : 2);
        break;
      case Encoding::FastCbm:
        s.MachineProfile = kProfileFastCbm;
        SelectTimingSet(w, 5);
        s.SaveType = 2;
        break;
      case Encoding::FastSave64:
        s.MachineProfile = kProfileFastSave64;
        s.FastSave64 = true;
        s.SaveType = 2;
        break;
    }
  }

  void Load(const tape_expectation::ProgramFixture& p) {
    writer::ProgramImage& image = w.image;
    image.ProgramBuffer[0] = static_cast<std::uint8_t>(p.start & 0xFF);
    image.ProgramBuffer[1] = static_cast<std::uint8_t>(p.start >> 8);
    std::copy(p.bytes.begin(), p.bytes.end(), image.ProgramBuffer.begin() + 2);
    image.ByteCount = static_cast<std::uint16_t>(p.bytes.size() + 2);
    image.StartAddress = p.start;
    image.EndAddress = p.End();
    image.LastByte = image.ProgramBuffer[image.ByteCount - 1];
    image.TapeName = p.name;
  }

  // Opens the TAP sink and runs the transfer; gives the exit code.
  int Run() {
    writer::WriterSettings& s = w.settings;
    s.ToFile = true;
    s.WavOutput = false;
    s.OutputFilePath = (dir_ / "out.tap").string();
    s.OutputFileName = "OUT.TAP";
    writer::ChooseSignalSink(w);
    return pc::RunProgram(sim.pc, [&] {
      writer::OpenSignalSink(w);
      if (w.settings.SaveType == 3) {
        writer::RunTurboTransfer(w);
      } else {
        writer::RunStandardTransfer(w);
      }
    });
  }

  // Plays the transfer out of LPT1 into the virtual recorder, whose keys are down; gives the exit
  // code.
  int RunToPort() {
    writer::WriterSettings& s = w.settings;
    s.ToFile = false;
    s.LptBase = pc::kLpt1Base;
    sim.Recorder(0).keysDown = true;
    writer::ChooseSignalSink(w);
    return pc::RunProgram(sim.pc, [&] {
      writer::OpenSignalSink(w);
      if (w.settings.SaveType == 3) {
        writer::RunTurboTransfer(w);
      } else {
        writer::RunStandardTransfer(w);
      }
    });
  }

  std::vector<std::uint8_t> File() const {
    std::ifstream in(dir_ / "out.tap", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The pulse codes of the file: between the 20-byte header and the 20-byte trailer.
  std::vector<std::uint8_t> Codes() const {
    std::vector<std::uint8_t> f = File();
    if (f.size() < tape_expectation::kTapHeaderSize + tape_expectation::kTrailerZeros) return {};
    return {f.begin() + tape_expectation::kTapHeaderSize,
            f.end() - tape_expectation::kTrailerZeros};
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace encoder_test
