// Every encoding tapeout writes, read back by tapeget from its TAP and its WAV file into a PRG and
// a T64 image, byte for byte; one tape holding three formats into one image; and damaged copies of
// a turbo and a C16/+4 tape.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "common/program_files.h"
#include "roundtrip_fixture.h"

namespace {

using roundtrip::Encoding;
using roundtrip::Program;
using roundtrip::ReadTape;
using roundtrip::TempDir;
using roundtrip::WriteTape;

struct Case {
  const char* label;
  Encoding encoding;
  bool fixedAddress;
  const char* speed;  // what a user gives for the standard blocks of this tape
};

const Case kEncodings[] = {
    {"C64 BASIC", Encoding::C64, false, "60"},
    {"C64 FIXED", Encoding::C64, true, "60"},
    {"VIC20 BASIC", Encoding::Vic20, false, "48"},
    {"VIC20 FIXED", Encoding::Vic20, true, "48"},
    {"PET BASIC", Encoding::Pet, false, "56"},
    {"PET FIXED", Encoding::Pet, true, "56"},
    {"C16/+4 BASIC", Encoding::C16, false, "60"},
    {"C16/+4 FIXED", Encoding::C16, true, "60"},
    {"TURBO TAPE 64", Encoding::Turbo64, false, "60"},
    {"TURBO TAPE VIC", Encoding::TurboVic, false, "48"},
    {"FAST SAVE 64", Encoding::FastSave64, false, "60"},
    {"FAST CBM", Encoding::FastCbm, false, "27"},
};

// The format line of the catalogue for the encodings the standard reading would not know.
std::string FormatShown(Encoding e) {
  switch (e) {
    case Encoding::C16:
      return "C16/+4";
    case Encoding::Turbo64:
      return "TURBO TAPE 64";
    case Encoding::TurboVic:
      return "TURBO TAPE VIC";
    case Encoding::FastSave64:
      return "FAST SAVE 64";
    default:
      return "";
  }
}

struct T64Entry {
  std::uint16_t start = 0, end = 0;
  std::uint8_t fileType = 0;
  std::string name;
  std::vector<std::uint8_t> data;
};

std::vector<T64Entry> Entries(const std::vector<std::uint8_t>& image) {
  const auto directory = common::ParseT64Directory(image);
  std::vector<T64Entry> entries;
  for (int i = 0; i < directory.header.UsedEntries(); ++i) {
    const auto& e = directory.entries[static_cast<std::size_t>(i)];
    T64Entry out{e.Start(), e.End(), e.FileType(), e.Name(), {}};
    const std::size_t from = e.DataOffset();
    const std::size_t to = from + static_cast<std::uint16_t>(e.End() - e.Start());
    if (to <= image.size()) out.data.assign(image.begin() + from, image.begin() + to);
    entries.push_back(out);
  }
  return entries;
}

std::vector<std::uint8_t> DataOf(const std::vector<std::uint8_t>& prg) {
  return {prg.begin() + 2, prg.end()};
}

TEST(FormatsRoundTrip, EveryEncodingThroughTapAndWavIntoPrgAndT64) {
  const auto prg = Program(700, 0x1C01);
  for (const Case& c : kEncodings) {
    for (const bool wav : {false, true}) {
      for (const bool automatic : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + (wav ? " WAV" : " TAP") + (automatic ? " -a" : ""));
        TempDir dir;
        const std::string tape = wav ? "t.wav" : "t.tap";
        dir.Write("input.prg", prg);
        ASSERT_EQ(WriteTape(dir, prg, c.encoding, wav, tape, "hello", c.fixedAddress).exitCode,
                  pc::kExitOk);
        const std::vector<std::string> params = {"", automatic ? "-a" : c.speed,
                                                 wav ? "-iw" : "-it", dir / tape};
        std::vector<std::string> polarity;
        if (wav && automatic) polarity.push_back("n");

        auto load = [&](const std::string& output, std::vector<std::string> answers) {
          std::vector<std::string> p = params;
          p[0] = dir / output;
          answers.insert(answers.end(), polarity.begin(), polarity.end());
          const auto back = ReadTape(p, answers);
          EXPECT_EQ(back.exitCode, pc::kExitOk) << back.screen;
          EXPECT_NE(back.screen.find("NO ERRORS FOUND"), std::string::npos) << back.screen;
          const std::string format = FormatShown(c.encoding);
          if (!format.empty()) {
            EXPECT_NE(back.screen.find("  " + format), std::string::npos) << back.screen;
          }
          return back;
        };

        load("back.prg", {});
        EXPECT_EQ(dir.Read("back.prg"), prg);

        load("back.t64", {"", ""});  // a new image: the default title, 30 entries
        const auto entries = Entries(dir.Read("back.t64"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].start, 0x1C01);
        EXPECT_EQ(entries[0].end, 0x1C01 + 700);
        EXPECT_EQ(entries[0].data, DataOf(prg));
        EXPECT_EQ(entries[0].name, "HELLO           ");
      }
    }
  }
}

// tapeout run after run into one TAP file: the first creates it, the others append.
std::vector<std::uint8_t> AppendTape(const TempDir& dir, const std::string& tape,
                                     const std::vector<std::uint8_t>& prg, Encoding e,
                                     const std::string& name, bool append) {
  dir.Write("input.prg", prg);
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  if (append) sim.Answer("a");
  for (const std::string& answer : roundtrip::DialogueAnswers(e, name)) sim.Answer(answer);
  const int code = pc::RunProgram(sim.pc, [&] {
    writer::RunWriter(w, {dir / "input.prg", "-ot", dir / tape});
  });
  EXPECT_EQ(code, pc::kExitOk) << sim.transcript;
  return dir.Read(tape);
}

TEST(FormatsRoundTrip, AStandardATurboAndAFastSaveProgramOnOneTapeGiveThreeEntries) {
  const auto first = Program(200, 0x0801);
  const auto second = Program(333, 0x2000);
  const auto third = Program(444, 0xC000);
  TempDir dir;
  AppendTape(dir, "mixed.tap", first, Encoding::C64, "first", false);
  AppendTape(dir, "mixed.tap", second, Encoding::Turbo64, "second", true);
  AppendTape(dir, "mixed.tap", third, Encoding::FastSave64, "third", true);
  for (const char* speed : {"60", "-a"}) {
    SCOPED_TRACE(speed);
    std::remove((dir / "all.t64").c_str());
    const auto back =
        ReadTape({dir / "all.t64", speed, "-it", dir / "mixed.tap"}, {"three formats", "5"});
    EXPECT_EQ(back.exitCode, pc::kExitOk) << back.screen;
    const auto entries = Entries(dir.Read("all.t64"));
    ASSERT_EQ(entries.size(), 3u) << back.screen;
    const std::vector<std::uint8_t>* programs[] = {&first, &second, &third};
    const char* names[] = {"FIRST           ", "SECOND          ", "THIRD           "};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& prg = *programs[i];
      EXPECT_EQ(entries[i].start, common::ReadWord(prg, 0)) << i;
      EXPECT_EQ(entries[i].data, DataOf(prg)) << i;
      EXPECT_EQ(entries[i].name, names[i]) << i;
    }
    // The FAST SAVE 64 loader is listed, not saved.
    EXPECT_NE(back.screen.find("LOADER\xFA\xFA\xFA\xFA NOT SAVED"), std::string::npos)
        << back.screen;
    EXPECT_NE(back.screen.find("(3/5)"), std::string::npos) << back.screen;
  }
}

// A VIC20 tape (version 0) and a C16/+4 tape (version 1, its stretches in cycles) with a second
// program appended: the header names the machine, and tapeget finds both programs.
TEST(FormatsRoundTrip, AppendedVic20AndC16TapesGiveBothPrograms) {
  struct Row {
    const char* label;
    Encoding encoding;
    std::uint8_t version, platform;
    const char* speed;
  };
  const Row rows[] = {
      {"VIC20", Encoding::Vic20, 0, common::kTapPlatformVic20, "48"},
      {"C16/+4", Encoding::C16, 1, common::kTapPlatformC16, "60"},
  };
  const auto first = Program(200, 0x1001);
  const auto second = Program(333, 0x2000);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    TempDir dir;
    AppendTape(dir, "two.tap", first, r.encoding, "first", false);
    const auto tap = AppendTape(dir, "two.tap", second, r.encoding, "second", true);
    const auto header = common::ParseTapHeader(tap);
    EXPECT_EQ(header.version, r.version);
    EXPECT_EQ(header.platform, r.platform);
    EXPECT_EQ(header.length, tap.size() - common::kTapHeaderSize);
    const auto back = ReadTape({dir / "two.t64", r.speed, "-it", dir / "two.tap"}, {"", ""});
    EXPECT_EQ(back.exitCode, pc::kExitOk) << back.screen;
    const auto entries = Entries(dir.Read("two.t64"));
    ASSERT_EQ(entries.size(), 2u) << back.screen;
    EXPECT_EQ(entries[0].data, DataOf(first));
    EXPECT_EQ(entries[1].data, DataOf(second));
    EXPECT_EQ(entries[1].start, 0x2000);
  }
}

// tapeout's C16/+4 tape (version 1) as other tools write it: the same pulses in version 0 (a
// stretch as zero bytes of about 19 ms) or as half-waves (version 2, unequal halves too).
std::vector<std::uint8_t> C16TapAs(const std::vector<std::uint8_t>& tap, std::uint8_t version,
                                   int firstHalfPercent = 50) {
  std::vector<std::uint8_t> out(tap.begin(), tap.begin() + common::kTapHeaderSize);
  out[common::kTapVersionOffset] = version;
  for (std::size_t i = common::kTapHeaderSize; i < tap.size(); ++i) {
    if (tap[i] == 0) {
      const auto stretch = tap.begin() + static_cast<std::ptrdiff_t>(i);
      if (version == common::kTapVersionZeroBytes) {
        const std::uint32_t cycles = stretch[1] | (stretch[2] << 8) | (stretch[3] << 16);
        const std::uint32_t zeroCycles =
            static_cast<std::uint32_t>(common::StretchCycles(1, common::kClockC16Pal));
        out.insert(out.end(), std::max<std::uint32_t>(1, cycles / zeroCycles), 0);
      } else {  // a stretch and its length stand for one half
        out.insert(out.end(), stretch, stretch + 1 + common::kTapLongPauseSize);
      }
      i += common::kTapLongPauseSize;
    } else if (version == common::kTapVersionHalfWaves) {
      const auto first = static_cast<std::uint8_t>(std::max(1, tap[i] * firstHalfPercent / 100));
      out.push_back(first);
      out.push_back(static_cast<std::uint8_t>(tap[i] - first));
    } else {
      out.push_back(tap[i]);
    }
  }
  common::PatchTapLength(out, out.size());
  return out;
}

// Emulators' tools write C16/+4 tapes in every version, and with their own signature,
// "C16-TAPE-RAW", whose platform byte they mostly leave at 0: each reads as the same program.
TEST(FormatsRoundTrip, C16TapesAsOtherToolsWriteThemGiveTheProgram) {
  const auto prg = Program(400, 0x1001);
  TempDir dir;
  const auto tap = WriteTape(dir, prg, Encoding::C16, false, "t.tap").file;
  ASSERT_EQ(tap[common::kTapVersionOffset], common::kTapVersionStretches);
  struct Case {
    const char* label;
    std::uint8_t version;
    int firstHalfPercent;
    bool c16Signature;
    std::uint8_t platform;
  } cases[] = {
      {"half-waves", common::kTapVersionHalfWaves, 50, false, common::kTapPlatformC16},
      {"unequal half-waves", common::kTapVersionHalfWaves, 40, false, common::kTapPlatformC16},
      {"C16 signature, version 0", common::kTapVersionZeroBytes, 50, true, common::kTapPlatformC64},
      {"C16 signature, version 1", common::kTapVersionStretches, 50, true, common::kTapPlatformC64},
      {"C16 signature, version 1, platform 2", common::kTapVersionStretches, 50, true,
       common::kTapPlatformC16},
      {"C16 signature, version 2", common::kTapVersionHalfWaves, 50, true, common::kTapPlatformC64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> file = C16TapAs(tap, c.version, c.firstHalfPercent);
    if (c.c16Signature) std::copy_n(common::kTapSignatureC16.begin(), 12, file.begin());
    file[common::kTapPlatformOffset] = c.platform;
    TempDir here;
    here.Write("h.tap", file);
    const auto back = ReadTape({here / "h.prg", "60", "-it", here / "h.tap"});
    EXPECT_EQ(back.exitCode, pc::kExitOk) << back.screen;
    EXPECT_EQ(here.Read("h.prg"), prg) << back.screen;
  }
}

// The first pulse byte of a TAP file that is `code`, from `from` on.
std::size_t FindCode(const std::vector<std::uint8_t>& tap, std::uint8_t code, std::size_t from) {
  for (std::size_t i = from; i < tap.size(); ++i) {
    if (tap[i] == code) return i;
  }
  return tap.size();
}

TEST(FormatsRoundTrip, AFlippedBitInATurboBlockIsCaughtByItsChecksum) {
  const auto prg = Program(500, 0x0801);
  TempDir dir;
  auto tap = WriteTape(dir, prg, Encoding::Turbo64, false, "t.tap").file;
  // The turbo block's first pulse is the file's first turbo short; then pilot, sync, addresses.
  const std::size_t block = FindCode(tap, 25, common::kTapHeaderSize);
  const std::size_t data = block + 1 + 8 * (256 + 9 + 4);
  ASSERT_LT(data + 8 * 500, tap.size());
  const std::size_t at = data + 8 * 123 + 6;  // bit 6 of data byte 123
  tap[at] = tap[at] == 25 ? 40 : 25;
  dir.Write("d.tap", tap);
  const auto back = ReadTape({dir / "d.prg", "60", "-it", dir / "d.tap"});
  EXPECT_EQ(back.exitCode, pc::kExitError);  // saved, since it may be all there is, but doubted
  EXPECT_NE(back.screen.find("SOME ERRORS FOUND"), std::string::npos) << back.screen;
  EXPECT_NE(back.screen.find("CHKSUM x 1"), std::string::npos) << back.screen;
  auto expected = prg;
  expected[2 + 123] ^= 0x40;
  EXPECT_EQ(dir.Read("d.prg"), expected);
}

// Where the first copy of the program's data begins in tapeout's C16/+4 TAP: header, the header
// pair with its gap and separator, the pause, the program's leader and countdown.
std::size_t C16ProgramDataOffset() {
  const std::size_t block = (common::kHeaderBlockSize + 1) * common::kPulsesPerByte + 2;
  const std::size_t countdown = common::kCountdownLength * common::kPulsesPerByte;
  const std::size_t gap = common::kC16GapBeforeSeparator + 1 + common::kC16GapAfterSeparator;
  return common::kTapHeaderSize + common::kC16Leader + countdown + block + gap + countdown + block +
         common::kC16TrailerLeader + 1 + common::kTapLongPauseSize + common::kC16Leader + countdown;
}

TEST(FormatsRoundTrip, AC16BlockWithOneBadPulseIsRepairedByParityOrFromTheRepeat) {
  const auto prg = Program(300, 0x1001);
  TempDir dir;
  const auto tap = WriteTape(dir, prg, Encoding::C16, false, "t.tap").file;
  const std::size_t data = C16ProgramDataOffset();
  ASSERT_EQ(tap[data], 205);  // the first data byte's marker: long, medium, in C16/+4 cycles
  ASSERT_EQ(tap[data + 1], 106);
  struct Damage {
    const char* label;
    std::size_t at;
    std::uint8_t code;
    bool repaired;
  };
  // In byte 40 the first 1 bit, in byte 41 the first 0 bit.
  std::size_t oneBit = 0, zeroBit = 0;
  while (((prg[2 + 40] >> oneBit) & 1) == 0) ++oneBit;
  while (((prg[2 + 41] >> zeroBit) & 1) == 1) ++zeroBit;
  const Damage damages[] = {
      {"a 1 bit's medium pulse read short: parity repairs it", data + 20 * 40 + 2 + 2 * oneBit, 52,
       true},
      {"a 0 bit's short pulse read long, a byte marker where a bit belongs: the place is found "
       "again, and the repeat gives the byte",
       data + 20 * 41 + 2 + 2 * zeroBit, 205, false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.label);
    auto damaged = tap;
    damaged[d.at] = d.code;
    TempDir here;
    here.Write("d.tap", damaged);
    const auto back = ReadTape({here / "d.prg", "60", "-it", here / "d.tap"});
    EXPECT_NE(back.screen.find("- - - ERRORS - - -"), std::string::npos) << back.screen;
    EXPECT_EQ(back.exitCode, pc::kExitOk);
    EXPECT_NE(back.screen.find("NO ERRORS FOUND"), std::string::npos) << back.screen;
    EXPECT_EQ(here.Read("d.prg"), prg);
    EXPECT_EQ(back.screen.find("!S") != std::string::npos, !d.repaired) << back.screen;
  }
}

}  // namespace
