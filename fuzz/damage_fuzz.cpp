// No damaged tape passes for the program: tapeout's tape of any program, damaged in a few places
// (pulses lost, added, lengthened, shortened, swapped, set to any length; dropouts; a cut), read
// by tapeget. Whatever the damage, a load that ends clean (exit code 0) has saved exactly the
// program. A handful of single-pulse changes can never make a wrong byte that its parity, the
// other copy and the checksum all miss (that takes two changed bits in each of two bytes in both
// copies), so a clean load of anything else is the decoder's fault.
//
// The first input byte chooses the way (bits 0-1 the machine: C64, VIC20, PET, C16/+4; bit 2 the
// speed found from each leader), the second how many changes (up to six), then four bytes a
// change (its kind, its place in the tape as a fraction of 65536, a value); the rest is the PRG,
// load address first, cut to 600 bytes so that a run stays short.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "whole_runs.h"

namespace {

constexpr std::size_t kLargestProgram = 600;
constexpr std::size_t kMostChanges = 6;
constexpr std::size_t kChangeBytes = 4;
// Leaders cut to this many pulses: enough for a fixed speed, and for the calibration with -a.
constexpr std::size_t kLeaderFixed = 600;
constexpr std::size_t kLeaderCalibrated = 4200;

enum Change : std::uint8_t { kLose, kAdd, kLonger, kShorter, kDropout, kSwap, kCut, kSet, kKinds };

std::vector<std::string> DialogueOf(std::uint8_t machine) {
  switch (machine) {
    case 1:
      return {"y", "n", "n", "y", "2", "n", "1"};
    case 2:
      return {"y", "n", "n", "y", "3", "n", "1"};
    case 3:
      return {"y", "n", "n", "y", "4", "n", "1"};
    default:
      return {"n", "1"};
  }
}

std::string SpeedOf(std::uint8_t machine) {
  switch (machine) {
    case 1:
      return "48";
    case 2:
      return "56";
    default:
      return "60";
  }
}

struct Damage {
  std::uint8_t kind;
  std::size_t at;
  std::uint8_t value;
};

// A stretch without pulses as the file's version writes it.
void InsertPause(fuzzing::Bytes& tap, std::size_t at, std::uint8_t version, std::uint8_t value) {
  fuzzing::Bytes pause{0};
  if (version != common::kTapVersionZeroBytes) {
    const std::uint32_t cycles = 2048u * (1u + value % 8u);
    for (int i = 0; i < 3; ++i) pause.push_back(static_cast<std::uint8_t>(cycles >> (8 * i)));
  }
  tap.insert(tap.begin() + static_cast<long>(at), pause.begin(), pause.end());
}

// The pulse bytes of `tap` from the header on, with the changes made from the last place back.
fuzzing::Bytes Damaged(fuzzing::Bytes tap, std::vector<Damage> damages) {
  const std::uint8_t version = tap[common::kTapVersionOffset];
  std::sort(damages.begin(), damages.end(),
            [](const Damage& a, const Damage& b) { return a.at > b.at; });
  for (const Damage& d : damages) {
    const std::size_t pulses = tap.size() - common::kTapHeaderSize;
    if (pulses == 0) break;
    std::size_t at = common::kTapHeaderSize + d.at * pulses / 65536;
    // A change never splits a stretch's stored length from its 0.
    while (version != common::kTapVersionZeroBytes && at > common::kTapHeaderSize &&
           at < tap.size() && tap[at] == 0) {
      --at;
    }
    if (at >= tap.size() || tap[at] == 0) continue;
    std::uint8_t& pulse = tap[at];
    switch (d.kind) {
      case kLose:
        tap.erase(tap.begin() + static_cast<long>(at));
        break;
      case kAdd:
        tap.insert(tap.begin() + static_cast<long>(at), std::max<std::uint8_t>(d.value, 1));
        break;
      case kLonger:
        pulse = static_cast<std::uint8_t>(std::min(255, pulse + 1 + d.value % 40));
        break;
      case kShorter:
        pulse = static_cast<std::uint8_t>(std::max(1, pulse - 1 - d.value % 40));
        break;
      case kDropout: {
        const std::size_t n = std::min<std::size_t>(1 + d.value % 60, tap.size() - at);
        tap.erase(tap.begin() + static_cast<long>(at), tap.begin() + static_cast<long>(at + n));
        InsertPause(tap, at, version, d.value);
        break;
      }
      case kSwap:
        if (at + 1 < tap.size() && tap[at + 1] != 0) std::swap(tap[at], tap[at + 1]);
        break;
      case kCut:
        tap.resize(at);
        break;
      default:
        pulse = std::max<std::uint8_t>(d.value, 1);
        break;
    }
  }
  common::PatchTapLength(tap, tap.size());
  return tap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzing::Fail;
  if (size < 2) return 0;
  const std::uint8_t machine = data[0] & 3;
  const bool automatic = (data[0] & 4) != 0;
  const std::size_t changes =
      std::min<std::size_t>(data[1] % (kMostChanges + 1), (size - 2) / kChangeBytes);
  std::vector<Damage> damages;
  for (std::size_t i = 0; i < changes; ++i) {
    const std::uint8_t* c = data + 2 + kChangeBytes * i;
    damages.push_back({static_cast<std::uint8_t>(c[0] % kKinds),
                       static_cast<std::size_t>(c[1] << 8 | c[2]), c[3]});
  }
  const std::size_t programAt = 2 + kChangeBytes * changes;
  fuzzing::Bytes prg(data + programAt, data + std::min(size, programAt + kLargestProgram + 2));
  if (prg.size() < common::kPrgLoadAddressSize) prg.insert(prg.begin(), {0x01, 0x08});

  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const fuzzing::InScratch inside;
  s.Clear();
  s.Write("in.prg", prg);
  std::vector<std::string> answers = {"T"};
  const std::vector<std::string> dialogue = DialogueOf(machine);
  answers.insert(answers.end(), dialogue.begin(), dialogue.end());
  answers.push_back("y");
  const fuzzing::RunResult sent = fuzzing::RunTapeout({"in.prg", "-ot", "t.tap"}, answers);
  if (sent.code != pc::kExitOk) Fail("tapeout could not send the program", sent.transcript);
  const fuzzing::Bytes tap =
      fuzzing::ShortenTapLeaders(s.Read("t.tap"), automatic ? kLeaderCalibrated : kLeaderFixed);
  s.Write("d.tap", Damaged(tap, damages));

  const fuzzing::RunResult read =
      fuzzing::RunTapeget({"out.prg", automatic ? "-a" : SpeedOf(machine), "-it", "d.tap"});
  fuzzing::CheckExitCode(read, {pc::kExitOk, pc::kExitError});
  if (read.code == pc::kExitOk && s.Read("out.prg") != prg) {
    Fail("a damaged tape passed for the program", read.transcript);
  }
  return 0;
}
