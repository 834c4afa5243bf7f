// Whole runs of both programs on simulated PCs, meeting only through the files in one folder:
// tapeout writes a tape from a PRG with the answers a user gives, tapeget reads it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "reader/reader_fixture.h"
#include "writer/writer.h"

namespace roundtrip {

using reader_test::TempDir;

// How tapeout is told the encoding, answered in its dialogue.
enum class Encoding { C64, Vic20, Pet, C16, FastCbm, FastSave64, Turbo64, TurboVic };

struct Written {
  int exitCode = -1;
  std::vector<std::uint8_t> file;
  std::string transcript;
};

// A PRG whose program bytes are not a pattern a shifted or repeated read could match.
inline std::vector<std::uint8_t> Program(std::size_t size, std::uint16_t start = 0x0801) {
  std::vector<std::uint8_t> prg{static_cast<std::uint8_t>(start & 0xFF),
                                static_cast<std::uint8_t>(start >> 8)};
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    prg.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  return prg;
}

// The dialogue's answers after the file questions: the name, then the encoding (the settings
// loop, the machine or fast menu, the save type: BASIC, or FIXED with `fixedAddress`), then yes
// to the transfer.
inline std::vector<std::string> DialogueAnswers(Encoding e, const std::string& name,
                                                bool fixedAddress = false) {
  std::vector<std::string> a = {name};
  const auto machine = [&](const char* choice) {
    for (const char* s : {"y", "n", "n", "y"}) a.push_back(s);
    a.push_back(choice);
  };
  switch (e) {
    case Encoding::C64:
    case Encoding::Turbo64:
      break;
    case Encoding::Vic20:
    case Encoding::TurboVic:
      machine("2");
      break;
    case Encoding::Pet:
      machine("3");
      break;
    case Encoding::C16:
      machine("4");
      break;
    case Encoding::FastCbm:
      machine("-x");
      a.push_back("2");
      break;
    case Encoding::FastSave64:
      machine("-x");
      a.push_back("1");
      break;
  }
  a.push_back("n");  // no more changes
  if (e == Encoding::Turbo64 || e == Encoding::TurboVic) {
    a.push_back("3");
  } else if (e != Encoding::FastCbm && e != Encoding::FastSave64) {
    a.push_back(fixedAddress ? "2" : "1");
  }
  a.push_back("y");
  return a;
}

// tapeout `input` -ot|-ow `output`, with the dialogue for `e` (WAV: default polarity, no speed
// adjustment).
inline Written WriteTape(const TempDir& dir, const std::vector<std::uint8_t>& prg, Encoding e,
                         bool wav, const std::string& output, const std::string& name = "hello",
                         bool fixedAddress = false) {
  dir.Write("input.prg", prg);
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  if (wav) sim.Answers({"n", "0"});
  for (const std::string& answer : DialogueAnswers(e, name, fixedAddress)) sim.Answer(answer);
  Written out;
  out.exitCode = pc::RunProgram(sim.pc, [&] {
    writer::RunWriter(w, {dir / "input.prg", wav ? "-ow" : "-ot", dir / output});
  });
  out.file = dir.Read(output);
  out.transcript = sim.transcript;
  return out;
}

struct ReadBack {
  int exitCode = -1;
  std::string transcript;
  std::string screen;  // the last screen, row by row
};

// tapeget with `params` (file names already in the folder), answering `answers` in order.
inline ReadBack ReadTape(const std::vector<std::string>& params,
                         const std::vector<std::string>& answers = {}) {
  pc::sim::SimPc sim;
  reader::Reader r{sim.pc};
  for (const std::string& answer : answers) sim.Answer(answer);
  ReadBack out;
  out.exitCode = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, params); });
  out.transcript = sim.transcript;
  for (int row = 1; row <= pc::kTextRows; ++row) out.screen += sim.Row(row) + "\n";
  return out;
}

}  // namespace roundtrip
