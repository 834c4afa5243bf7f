// A tapeget run on a fresh simulated PC, with files in a temporary folder of its own, and small
// makers of signal files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/cbm_tape.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "support/temp_dir.h"

namespace reader_test {

using test_support::TempDir;

// A version 0 TAP file holding `pulses`, one byte each.
inline std::vector<std::uint8_t> TapFile(const std::vector<std::uint8_t>& pulses,
                                         std::uint8_t version = 0) {
  const auto header = common::MakeTapHeader(version, common::kTapPlatformC64, common::kTapVideoPal,
                                            static_cast<std::uint32_t>(pulses.size()));
  // Sized once and copied into: inserting into a vector trips false overflow warnings of GCC 12
  // where this is inlined.
  std::vector<std::uint8_t> file(header.size() + pulses.size());
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(pulses.begin(), pulses.end(), file.begin() + static_cast<long>(header.size()));
  return file;
}

// An 8-bit WAV file as tapeget reads it: the header tapeout writes (with `channels` and
// `blockAlign` set as given), padding of centre samples to byte 64, then `samples`.
inline std::vector<std::uint8_t> WavFile(const std::vector<std::uint8_t>& samples,
                                         std::uint32_t rate = common::kWavWriterRate,
                                         std::uint8_t channels = 1, std::uint8_t blockAlign = 1) {
  const auto header = common::MakeWavHeader(rate);
  std::vector<std::uint8_t> file(header.begin(), header.end());
  file[common::kWavChannelsOffset] = channels;
  file[common::kWavBlockAlignOffset] = blockAlign;
  file.resize(common::kWavReaderDataOffset, common::kWavCentre);
  file.insert(file.end(), samples.begin(), samples.end());
  common::PatchWavSizes(file, file.size());
  return file;
}

struct ReaderRun {
  pc::sim::SimPc sim;
  reader::Reader r{sim.pc};
  TempDir dir;

  ReaderRun() {
    sim.SetPrinterPorts({pc::kLpt1Base, pc::kLpt2Base});
    r.decoder.DataBuffer.assign(reader::kDataBufferSize, 0);
  }

  int Run(const std::vector<std::string>& params) {
    return pc::RunProgram(sim.pc, [&] { reader::RunReader(r, params); });
  }
  // Runs any piece of the reader as a program of its own, giving its exit code (0 when it
  // returns).
  int Do(const std::function<void()>& body) { return pc::RunProgram(sim.pc, body); }

  // Makes `name` in the test's folder the signal file of a TAP source, opened as the load forms
  // open it.
  int UseTap(std::string_view name, const std::vector<std::uint8_t>& file) {
    dir.Write(name, file);
    r.settings.TapSource = true;
    r.settings.SignalFileArg = dir / name;
    return Do([&] { reader::OpenSignalFile(r); });
  }

  // The same for a WAV source.
  int UseWav(std::string_view name, const std::vector<std::uint8_t>& file) {
    dir.Write(name, file);
    r.settings.TapSource = false;
    r.settings.SignalFileArg = dir / name;
    return Do([&] { reader::OpenSignalFile(r); });
  }

  const std::string& Transcript() const { return sim.transcript; }
};

}  // namespace reader_test
