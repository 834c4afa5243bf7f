// tapeout appending a transfer to an existing TAP file: the input is that file. Whatever it holds,
// the run ends with 0 or 1 and never asks more than a user is asked; a file that is no TAP file is
// refused, and a refused file is left as it was; a file appended to keeps every byte it had but
// its length field, which then counts the whole file, and gains exactly the pulses a new file of
// the same version would hold.
#include <cstdint>
#include <span>
#include <string>

#include "whole_runs.h"

namespace {

using fuzzing::Bytes;

const fuzzing::Bytes kProgram = fuzzing::Prg({0x42});

// The pulses a fresh file of the same transfer holds after its header, and its version.
struct Fresh {
  Bytes pulses;
  std::uint8_t version = 0;
};

const Fresh& FreshTransfer() {
  static const Fresh fresh = [] {
    const Bytes tap = fuzzing::MakeTape(kProgram, false);
    return Fresh{Bytes(tap.begin() + common::kTapHeaderSize, tap.end()),
                 tap[common::kTapVersionOffset]};
  }();
  return fresh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzing::Fail;
  const Fresh& fresh = FreshTransfer();
  const fuzzing::Scratch& s = fuzzing::Scratch::Get();
  const fuzzing::InScratch inside;
  s.Clear();
  const std::span<const std::uint8_t> before(data, size);
  s.Write("one.prg", kProgram);
  s.Write("out.tap", before);

  const fuzzing::RunResult run =
      fuzzing::RunTapeout({"one.prg", "-ot", "out.tap"}, {"a", "T", "n", "1", "y"});
  fuzzing::CheckExitCode(run, {pc::kExitOk, pc::kExitError});
  const Bytes after = s.Read("out.tap");

  const common::TapHeader header = common::ParseTapHeader(before);
  if (header.check != common::TapHeaderCheck::Valid &&
      run.transcript.find(" - is not a valid TAP file") == std::string::npos) {
    Fail("a file that is no TAP file was not refused", run.transcript);
  }
  // Refused (no TAP file, or one tapeout does not append to): left as it was.
  if (run.code != pc::kExitOk) {
    if (!std::equal(after.begin(), after.end(), before.begin(), before.end())) {
      Fail("a file not appended to was changed", run.transcript);
    }
    // A plain C64 tape of the version tapeout writes is always taken.
    if (header.check == common::TapHeaderCheck::Valid && header.version == fresh.version &&
        header.platform == common::kTapPlatformC64) {
      Fail("appending to a C64 TAP file failed", run.transcript);
    }
    return 0;
  }
  if (after.size() <= size) Fail("nothing was appended");
  if (!std::equal(before.begin(), before.begin() + common::kTapLengthOffset, after.begin()) ||
      !std::equal(before.begin() + common::kTapHeaderSize, before.end(),
                  after.begin() + common::kTapHeaderSize)) {
    Fail("appending changed what the file held");
  }
  if (common::ParseTapHeader(after).length != after.size() - common::kTapHeaderSize) {
    Fail("the length field does not count the file");
  }
  // Another version may write its pauses differently; the same version writes the same bytes.
  if (before[common::kTapVersionOffset] == fresh.version &&
      !std::equal(fresh.pulses.begin(), fresh.pulses.end(), after.begin() + static_cast<long>(size),
                  after.end())) {
    Fail("the appended pulses differ from a new file's");
  }
  return 0;
}
