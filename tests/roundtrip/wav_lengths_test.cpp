// tapeout's own TAP and WAV files read back by tapeget's file sources: the WAV cycle search gives
// lengths close to the TAP file's for every pulse of a whole C64 transfer, at 44100 Hz as written
// and at 22050 Hz; and its search along whole samples gives what the stages one value at a time
// give, pulse for pulse, with the same state after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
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
  // The end of the file ends the run, with no program saved.
  EXPECT_EQ(run.Do([&] {
    for (;;) got.push_back(reader::NextPulse(run.r));
  }),
            pc::kExitError);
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

// The pulse and every field of the search after each pulse (and once more after the run ended),
// for the file read as `param1` reads it: a load stops at the end of the file, "-V" replays it.
std::vector<std::vector<long>> SearchTrace(const std::vector<std::uint8_t>& file,
                                           const char* param1, std::uint8_t polarity,
                                           bool wholeSamples, int most) {
  ReaderRun run;
  run.r.settings.Param1 = param1;
  run.r.settings.Param2 = "60";
  run.r.settings.PolarityMask = polarity;
  EXPECT_EQ(run.UseWav("f", file), pc::kExitOk);
  run.r.file.wavWholeSamples = wholeSamples;
  std::vector<std::vector<long>> trace;
  const auto note = [&](long pulse) {
    const reader::FileSourceState& f = run.r.file;
    trace.push_back({pulse, run.r.pulses.WidePulse, f.BufferPos, f.fill, f.QuarterCount,
                     f.LastCrossing, f.valueNow, f.valueBefore, f.firstStage.counter,
                     f.firstStage.previous, f.firstStage.middle, f.firstStage.current,
                     f.secondStage.counter, f.secondStage.previous, f.secondStage.middle,
                     f.secondStage.current, static_cast<long>(f.refills),
                     static_cast<long>(f.rewinds), run.r.settings.InputEnded ? 1 : 0});
  };
  const int code = run.Do([&] {
    for (int i = 0; i < most; ++i) note(reader::NextPulse(run.r));
  });
  note(code);
  return trace;
}

TEST(TapeoutWavIntoTapeget, WholeSampleSearchMatchesTheStagesPulseForPulse) {
  TempDir dir;
  const std::vector<std::uint8_t> wav = WriteWithTapeout(dir, "-ow", "hello.wav");
  std::vector<std::uint8_t> noise(reader::kInputBufferSize * 3 + 777);
  std::uint32_t x = 1;
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  // Runs of equal bytes: long cycles, whose lengths wrap, and searches across refills.
  std::vector<std::uint8_t> slow(reader::kInputBufferSize * 2 + 5);
  for (std::size_t i = 0; i < slow.size(); ++i) slow[i] = (i / 9000) % 2 ? 230 : 20;
  const std::vector<std::uint8_t> flat(reader::kInputBufferSize + 100, 128);
  constexpr int kToTheEnd = 1 << 30;
  struct Case {
    const char* label;
    std::vector<std::uint8_t> file;
    const char* param1;
    std::uint8_t polarity;
    int most;
  } cases[] = {
      {"tapeout, 44100 Hz", wav, "GAME.PRG", 0xFF, kToTheEnd},
      {"tapeout, 22050 Hz", HalfRate(wav), "GAME.PRG", 0xFF, kToTheEnd},
      {"tapeout, other polarity, replayed", wav, "-V", 0x00, 30000},
      {"noise", reader_test::WavFile(noise), "GAME.PRG", 0xFF, kToTheEnd},
      {"noise, replayed", reader_test::WavFile(noise), "-V", 0xFF, 60000},
      {"slow square, replayed", reader_test::WavFile(slow), "-V", 0xFF, 200},
      {"flat, replayed", reader_test::WavFile(flat), "-V", 0xFF, 20},
  };
  for (const Case& c : cases) {
    const auto reference = SearchTrace(c.file, c.param1, c.polarity, false, c.most);
    const auto fast = SearchTrace(c.file, c.param1, c.polarity, true, c.most);
    ASSERT_GT(reference.size(), 10u) << c.label;
    ASSERT_EQ(fast.size(), reference.size()) << c.label;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      ASSERT_EQ(fast[i], reference[i]) << c.label << ", after pulse " << i;
    }
  }
}

}  // namespace
