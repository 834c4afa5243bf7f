// Shared by the two command-line targets. The input is what a user types: its first line is the
// command line (parameters split at blanks), each further line one answer. The run happens in the
// scratch folder, which holds a small file of every kind the programs read (a.prg, a.p00, a.t64,
// a.tap, a.wav), made afresh for every input; the user presses Enter, Space and Esc in turn every
// 50 ms of simulated time, and the recorders' keys are down, so every wait for a key or a recorder
// ends. A run may end with 0, 1 or 2, or by asking more questions than the input answers (90); the
// simulated time limit (91) is a hang.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "whole_runs.h"

namespace fuzzing {

struct TypedInput {
  std::vector<std::string> params;
  std::vector<std::string> answers;
};

// A parameter or answer stays inside the scratch folder: every '/' and NUL becomes '_' (a file
// name without a separator names a file in the current folder), except in a lone help request.
// So does the filler code 250 of the programs' labels, so no answer reads as a result line.
inline std::string Confined(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) == 0xFA) c = '_';
  }
  return text;
}

inline TypedInput SplitTyped(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TypedInput in;
  std::size_t lineEnd = text.find('\n');
  const std::string_view commandLine = text.substr(0, lineEnd);
  for (std::size_t at = 0; at < commandLine.size();) {
    const std::size_t blank = std::min(commandLine.find(' ', at), commandLine.size());
    if (blank > at) in.params.emplace_back(commandLine.substr(at, blank - at));
    at = blank + 1;
  }
  const bool help = in.params.size() == 1 &&
                    (in.params[0] == "/?" || in.params[0] == "/h" || in.params[0] == "/H");
  if (!help) {
    for (std::string& p : in.params) p = Confined(std::move(p));
  }
  while (lineEnd != std::string_view::npos) {
    const std::size_t next = text.find('\n', lineEnd + 1);
    in.answers.push_back(Confined(std::string(text.substr(lineEnd + 1, next - lineEnd - 1))));
    lineEnd = next;
  }
  return in;
}

struct Fixtures {
  Bytes prg, p00, t64, tap, wav;
};

inline const Fixtures& CliFixtures() {
  static const Fixtures fixtures = [] {
    Fixtures f;
    f.prg = Prg({0x0A, 0x08, 0x0A, 0x00, 0x99, 0x22, 0x48, 0x49, 0x22, 0x00, 0x00, 0x00});
    const common::P00Header p00 = common::MakeP00Header("HELLO");
    f.p00.assign(p00.bytes.begin(), p00.bytes.end());
    f.p00.insert(f.p00.end(), f.prg.begin(), f.prg.end());
    // Two entries, the second a snapshot the picker lists but refuses.
    common::T64Directory image;
    image.header = common::MakeT64Header("FIXTURE", 3, 2);
    const std::size_t data = common::kT64HeaderSize + 3 * common::kT64EntrySize;
    const std::size_t length = f.prg.size() - common::kPrgLoadAddressSize;
    image.entries[0] = common::MakeT64Entry(common::kT64EntryTapeFile, 1, 0x0801,
                                            static_cast<std::uint16_t>(0x0801 + length),
                                            static_cast<std::uint32_t>(data), "FIRST");
    image.entries[1] = common::MakeT64Entry(common::kT64EntrySnapshot, 1, 0x0801, 0x0803,
                                            static_cast<std::uint32_t>(data), "SNAP");
    f.t64.assign(image.header.bytes.begin(), image.header.bytes.end());
    for (std::size_t k = 0; k < 3; ++k) {
      f.t64.insert(f.t64.end(), image.entries[k].bytes.begin(), image.entries[k].bytes.end());
    }
    f.t64.insert(f.t64.end(), f.prg.begin() + common::kPrgLoadAddressSize, f.prg.end());
    const Bytes tap = MakeTape(f.prg, false);
    f.tap = ShortenTapLeaders(tap, 160);
    f.wav = DecimateWav(ShortenWavLeaders(MakeTape(f.prg, true), tap, 160), 4);
    return f;
  }();
  return fixtures;
}

// The fixtures by name.
inline std::vector<std::pair<std::string, const Bytes*>> FixtureFiles() {
  const Fixtures& f = CliFixtures();
  return {{"a.prg", &f.prg},
          {"a.p00", &f.p00},
          {"a.t64", &f.t64},
          {"a.tap", &f.tap},
          {"a.wav", &f.wav}};
}

inline void PlaceFixtures() {
  const Scratch& s = Scratch::Get();
  s.Clear();
  for (const auto& [name, bytes] : FixtureFiles()) s.Write(name, *bytes);
}

// What the folder held under `name` before the run: a fixture's bytes, or nothing.
inline const Bytes* FixtureNamed(const std::string& name) {
  for (const auto& [fixture, bytes] : FixtureFiles()) {
    if (fixture == name) return bytes;
  }
  return nullptr;
}

inline constexpr pc::TimerClocks kKeyInterval = pc::kTimerInputClock / 20;
inline constexpr pc::TimerClocks kCliTimeLimit = pc::TimerClocks{20} * pc::kTimerInputClock;

inline void ScriptUser(pc::sim::SimPc& sim) {
  sim.timeLimit = kCliTimeLimit;
  for (int i = 0; i < 3; ++i) sim.Recorder(i).keysDown = true;
  sim.SetPrinterPorts({pc::kLpt1Base, pc::kLpt2Base});
  constexpr pc::sim::ScriptedKey kKeys[] = {
      {pc::kScanEnter, '\r', true}, {pc::kScanSpace, ' ', true}, {pc::kScanEsc, 0x1B, true}};
  int k = 0;
  for (pc::TimerClocks t = kKeyInterval; t < kCliTimeLimit; t += kKeyInterval, ++k) {
    pc::sim::ScriptedKey key = kKeys[k % 3];
    sim.KeyAt(t, key);
    key.pressed = false;
    sim.KeyAt(t + kKeyInterval / 2, key);
  }
}

inline void CheckCliRun(const RunResult& run) {
  CheckExitCode(run, {pc::kExitOk, pc::kExitError, pc::kExitUsage, pc::sim::kExitOutOfInput});
}

}  // namespace fuzzing
