// tapeout's own TAP and WAV files read back by tapeget's file sources: the WAV cycle search gives
// lengths close to the TAP file's for every pulse of a whole C64 transfer, at 44100 Hz as written
// and at 22050 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "reader/reader_fixture.h"
#include "writer/writer.h"

namespace {

using reader_test::ReaderRun;
using reader_test::TempDir;

// A standard C64 transfer of a small BASIC program, as tapeout writes it with the answers a user
// gives: name, no change, BASIC file, start (WAV: default polarity and speed first).
std::vector<std::uint8_t> WriteWithTapeout(const TempDir& dir, const std::string& option,
                                           const std::string& name) {
  std::vector<std::uint8_t> prg{0x01, 0x08};
  for (int i = 0; i < 300; ++i) prg.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  dir.Write("hello.prg", prg);
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  if (option == "-ow") sim.Answers({"n", "0"});
  for (const char* answer : {"hello", "n", "1", "y"}) sim.Answer(answer);
  const int code = pc::RunProgram(sim.pc, [&] {
    writer::RunWriter(w, {dir / "hello.prg", option, dir / name});
  });
  EXPECT_EQ(code, pc::kExitOk) << sim.transcript;
  return dir.Read(name);
}

// Every other sample, with the header's rate fields and sizes patched: the same signal at 22050 Hz.
std::vector<std::uint8_t> HalfRate(const std::vector<std::uint8_t>& wav) {
  std::vector<std::uint8_t> half(wav.begin(), wav.begin() + common::kWavHeaderSize);
  for (std::size_t i = common::kWavHeaderSize; i < wav.size(); i += 2) half.push_back(wav[i]);
  const std::uint32_t rate = 22050;
  for (std::size_t at : {std::size_t{24}, std::size_t{28}}) {  // sample rate, byte rate
    for (int b = 0; b < 4; ++b) half[at + b] = static_cast<std::uint8_t>(rate >> (8 * b));
  }
  common::PatchWavSizes(half, half.size());
  return half;
}

// Every pulse of the file, as a load takes them, up to the end of the file.
std::vector<int> ReadAll(const std::vector<std::uint8_t>& file, bool tap) {
  ReaderRun run;
  run.r.settings.Param1 = "GAME.PRG";
  run.r.settings.Param2 = "60";
  EXPECT_EQ(tap ? run.UseTap("f", file) : run.UseWav("f", file), pc::kExitOk);
  std::vector<int> got;
  EXPECT_EQ(run.Do([&] {
    for (;;) got.push_back(reader::NextPulse(run.r));
  }),
            pc::kExitOk);
  EXPECT_TRUE(run.r.settings.InputEnded);
  return got;
}

struct Band {
  int low, high;  // inclusive
};
constexpr std::array<Band, 3> kBands = {{{70, 116}, {117, 170}, {171, 235}}};

struct Profile {
  std::array<std::size_t, 3> count{};
  std::array<int, 3> median{};
  std::size_t outside = 0;  // non-zero lengths in no band
};

Profile ProfileOf(const std::vector<int>& lengths) {
  Profile p;
  std::array<std::vector<int>, 3> members;
  for (int v : lengths) {
    if (v == 0) continue;
    bool placed = false;
    for (std::size_t b = 0; b < kBands.size(); ++b) {
      if (v >= kBands[b].low && v <= kBands[b].high) {
        members[b].push_back(v);
        placed = true;
      }
    }
    if (!placed) ++p.outside;
  }
  for (std::size_t b = 0; b < kBands.size(); ++b) {
    p.count[b] = members[b].size();
    if (members[b].empty()) continue;
    std::nth_element(members[b].begin(), members[b].begin() + members[b].size() / 2,
                     members[b].end());
    p.median[b] = members[b][members[b].size() / 2];
  }
  return p;
}

TEST(TapeoutWavIntoTapeget, LengthsCloseToTheTapFileAtBothRates) {
  TempDir dir;
  const std::vector<std::uint8_t> tap = WriteWithTapeout(dir, "-ot", "hello.tap");
  const std::vector<std::uint8_t> wav = WriteWithTapeout(dir, "-ow", "hello.wav");
  ASSERT_GT(tap.size(), common::kTapHeaderSize);
  ASSERT_GT(wav.size(), common::kWavReaderDataOffset);

  const Profile fromTap = ProfileOf(ReadAll(tap, true));
  EXPECT_EQ(fromTap.median, (std::array<int, 3>{94, 143, 202}));  // codes 47, 65, 87
  EXPECT_EQ(fromTap.outside, 0u);

  struct Case {
    const char* label;
    std::vector<std::uint8_t> file;
  } cases[] = {{"44100 Hz", wav}, {"22050 Hz", HalfRate(wav)}};
  const std::array<int, 3> expected = {90, 140, 200};
  const char* names[] = {"short", "medium", "long"};
  for (const Case& c : cases) {
    const Profile fromWav = ProfileOf(ReadAll(c.file, false));
    for (std::size_t b = 0; b < kBands.size(); ++b) {
      EXPECT_NEAR(fromWav.median[b], expected[b], 5) << c.label << " " << names[b];
      // The same pulses; a few short ones are lost where a pause meets the next leader.
      EXPECT_NEAR(static_cast<double>(fromWav.count[b]), static_cast<double>(fromTap.count[b]),
                  b == 0 ? 8 : 0)
          << c.label << " " << names[b];
    }
    EXPECT_LE(fromWav.outside, 4u) << c.label;
  }
}

}  // namespace
