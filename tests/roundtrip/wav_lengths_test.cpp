// tapeout's own TAP and WAV files read back by tapeget's file sources: the WAV detector gives
// lengths close to the TAP file's for every pulse of a whole C64 transfer, at 44100 Hz as written
// and at 22050 Hz, and pulse for pulse the lengths the old cycle search gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// The old cycle search of 8-bit WAVs, as it stood before the detector replaced it: the
// lengths the README's speeds and the calibration screen were made with. Two stages put the mean
// between every two values (four values a sample), a cycle runs from one value below 110 that fell
// to the next, after a value above 128 that rose, timed in quarter samples with a correction at its
// end only, all in 16-bit arithmetic.
struct DoublingStage {
  int counter = 1, previous = 0, middle = 0, current = 0;
  template <typename Source>
  int Next(Source&& source) {
    if (counter == 1) {
      counter = 3;
      previous = current;
      current = source();
      middle = (previous + current) / 2;
    }
    return counter-- == 3 ? previous : middle;
  }
};

std::vector<int> OldLengths(const std::vector<std::uint8_t>& wav) {
  DoublingStage first, second;
  const auto rate = common::ReadLong(wav, common::kWavSampleRateOffset);
  const auto rateFactor = static_cast<std::uint16_t>(441000 / rate);
  std::size_t pos = common::kWavReaderDataOffset;
  std::uint16_t quarters = 0, lastCrossing = 0;
  int now = 0, before = 0;
  const auto next = [&] {
    ++quarters;
    return second.Next([&] { return first.Next([&] { return wav[pos++] ^ 0xFF; }); });
  };
  std::vector<int> lengths;
  for (;;) {
    do {
      if (pos >= wav.size()) return lengths;
      before = now;
      now = next();
    } while (!(now > 128 && now > before));
    do {
      if (pos >= wav.size()) return lengths;
      before = now;
      now = next();
    } while (!(now < 110 && now < before));
    auto d = static_cast<std::uint16_t>(static_cast<std::uint16_t>(quarters - lastCrossing) * 10);
    lastCrossing = quarters;
    d = static_cast<std::uint16_t>(d * rateFactor);
    d = static_cast<std::uint16_t>((d >> 2) - 5 * (110 - now));
    d = static_cast<std::uint16_t>(d / 13 - 37);
    lengths.push_back(d <= 255 ? d : 0);
  }
}

// Pulse for pulse the same lengths as the old cycle search gave on tapeout's WAV. That path's own
// timing wanders by up to two units from pulse to pulse (a quarter sample is 1.9 units at 44100
// Hz, 3.8 at 22050), the detector's does not: at 44100 Hz they agree within a unit for nine pulses
// in ten and within two for all; at 22050 Hz, where the old lengths ran one and a half units short
// and wandered twice as far, within one for half of them and within five for all.
TEST(TapeoutWavIntoTapeget, TheOldCycleSearchsLengthsPulseForPulse) {
  TempDir dir;
  const std::vector<std::uint8_t> wav = WriteWithTapeout(dir, "-ow", "hello.wav");
  struct Case {
    const char* label;
    std::vector<std::uint8_t> file;
    int most;             // the largest difference of any pulse
    double withinOne;     // the share of pulses within one unit
    double meanFarthest;  // how far the mean difference may be from 0
  } cases[] = {{"44100 Hz", wav, 2, 0.9, 0.2}, {"22050 Hz", HalfRate(wav), 5, 0.5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<int> before = OldLengths(c.file);
    std::vector<int> now = ReadAll(c.file, false);
    // The first pulses are timed from the file's start and while the detector takes up the
    // signal's level, differently by each: the stretch before the first edge may be one pulse to
    // one and two to the other. From the tenth on they are the same pulses.
    constexpr std::size_t kSettled = 10;
    const auto mismatches = [&](std::size_t shift) {
      std::size_t count = 0;
      for (std::size_t i = kSettled; i < 30000; ++i)
        count += std::abs(now[i + shift] - before[i]) > 2;
      return count;
    };
    if (mismatches(1) < mismatches(0)) now.erase(now.begin());
    // The last cycle, cut by the file's end, is a pulse to one of them only.
    ASSERT_NEAR(static_cast<double>(now.size()), static_cast<double>(before.size()), 1);
    std::size_t compared = 0, within = 0;
    double sum = 0;
    // The first after a pause starts where the detector's thresholds, lowered while the pause
    // lasted, met the signal's first rise: it is a few units longer.
    for (std::size_t i = kSettled; i < std::min(now.size(), before.size()); ++i) {
      if (before[i] == 0 || now[i] == 0) {
        EXPECT_EQ(before[i], now[i]) << "pulse " << i;
        ++i;
        continue;
      }
      const int difference = now[i] - before[i];
      ASSERT_LE(std::abs(difference), c.most) << "pulse " << i;
      within += std::abs(difference) <= 1 ? 1 : 0;
      sum += difference;
      ++compared;
    }
    EXPECT_GE(static_cast<double>(within) / compared, c.withinOne);
    EXPECT_LE(std::abs(sum / compared), c.meanFarthest);
  }
}

}  // namespace
