// tapeout's standard-format tapes read back by tapeget into every kind of output, byte for byte,
// and what tapeget makes of damaged copies of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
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

std::string SpeedFor(Encoding e) {
  switch (e) {
    case Encoding::Vic20:
      return "48";
    case Encoding::Pet:
      return "56";
    case Encoding::FastCbm:
      return "27";
    default:
      return "60";
  }
}

struct Case {
  const char* label;
  Encoding encoding;
  bool wav;
  bool automatic;  // -a instead of the speed
};

const Case kCases[] = {
    {"C64 TAP", Encoding::C64, false, false},
    {"C64 TAP -a", Encoding::C64, false, true},
    {"C64 WAV", Encoding::C64, true, false},
    {"C64 WAV -a", Encoding::C64, true, true},
    {"VIC20 TAP", Encoding::Vic20, false, false},
    {"VIC20 WAV -a", Encoding::Vic20, true, true},
    {"PET TAP", Encoding::Pet, false, false},
    {"PET WAV -a", Encoding::Pet, true, true},
    {"FAST CBM TAP", Encoding::FastCbm, false, false},
    {"FAST CBM WAV -a", Encoding::FastCbm, true, true},
};

// The parameters and answers of a tapeget load of `tape` into `output`.
struct Load {
  std::vector<std::string> params;
  std::vector<std::string> answers;
};

Load LoadOf(const TempDir& dir, const Case& c, const std::string& tape, const std::string& output,
            bool newT64) {
  Load load;
  load.params = {dir / output, c.automatic ? "-a" : SpeedFor(c.encoding), c.wav ? "-iw" : "-it",
                 dir / tape};
  if (newT64) load.answers = {"", ""};                    // the default title, 30 entries
  if (c.wav && c.automatic) load.answers.push_back("n");  // keep the polarity
  return load;
}

TEST(StandardRoundTrip, EveryMachineThroughTapAndWavIntoEveryOutput) {
  const auto prg = Program(300);
  const std::vector<std::uint8_t> data(prg.begin() + 2, prg.end());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string tape = c.wav ? "t.wav" : "t.tap";
    ASSERT_EQ(WriteTape(dir, prg, c.encoding, c.wav, tape).exitCode, pc::kExitOk);

    auto run = [&](const std::string& output, bool newT64 = false) {
      const Load load = LoadOf(dir, c, tape, output, newT64);
      const auto back = ReadTape(load.params, load.answers);
      EXPECT_EQ(back.exitCode, pc::kExitOk) << output << "\n" << back.transcript;
      EXPECT_NE(back.transcript.find("NO ERRORS FOUND"), std::string::npos) << output;
    };

    run("back.prg");
    EXPECT_EQ(dir.Read("back.prg"), prg);

    run("back.p00");
    const auto p00 = dir.Read("back.p00");
    ASSERT_EQ(p00.size(), prg.size() + common::kP00HeaderSize);
    const auto header = common::ParseP00Header(p00);
    EXPECT_TRUE(header.SignatureValid());
    EXPECT_EQ(header.Name(), "HELLO");
    EXPECT_EQ(std::vector<std::uint8_t>(p00.begin() + common::kP00HeaderSize, p00.end()), prg);

    run("back.t64", true);
    const auto t64 = dir.Read("back.t64");
    const auto directory = common::ParseT64Directory(t64);
    ASSERT_EQ(directory.header.UsedEntries(), 1);
    const auto& entry = directory.entries[0];
    EXPECT_EQ(entry.Start(), 0x0801);
    EXPECT_EQ(entry.End(), 0x0801 + data.size());
    EXPECT_EQ(entry.Name(), "HELLO           ");
    ASSERT_EQ(t64.size(), entry.DataOffset() + data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(t64.begin() + entry.DataOffset(), t64.end()), data);

    run("back.raw");
    const auto rawHeader = dir.Read("back0000.raw");
    const auto expectedHeader = common::MakeTapeHeaderBlock(
        1, 0x0801, static_cast<std::uint16_t>(0x0801 + data.size()), "HELLO");
    EXPECT_EQ(rawHeader,
              std::vector<std::uint8_t>(expectedHeader.bytes.begin(), expectedHeader.bytes.end()));
    EXPECT_EQ(dir.Read("back0001.raw"), data);
  }
}

TEST(StandardRoundTrip, TheLargestProgram) {
  const auto prg = Program(common::kMaxProgramBytes - 2, 0x0400);
  for (const bool wav : {false, true}) {
    SCOPED_TRACE(wav ? "WAV" : "TAP");
    TempDir dir;
    const std::string tape = wav ? "big.wav" : "big.tap";
    ASSERT_EQ(WriteTape(dir, prg, Encoding::C64, wav, tape).exitCode, pc::kExitOk);
    const auto back = ReadTape({dir / "big.prg", "60", wav ? "-iw" : "-it", dir / tape});
    EXPECT_EQ(back.exitCode, pc::kExitOk) << back.transcript;
    EXPECT_EQ(dir.Read("big.prg"), prg);
  }
}

// A stop from outside the program (a signal on the host) during a load ends it as Esc does: what
// was read is saved, and the run ends with the stop's exit code. During the questions before the
// load it is not taken, and the host ends the process instead.
TEST(StandardRoundTrip, AStopFromOutsideDuringALoadSavesWhatWasRead) {
  const auto prg = Program(3000);
  TempDir dir;
  ASSERT_EQ(WriteTape(dir, prg, Encoding::C64, false, "t.tap").exitCode, pc::kExitOk);
  const auto load = [&](const std::string& output, pc::TimerClocks stopAt) {
    pc::sim::SimPc sim;
    reader::Reader r{sim.pc};
    if (stopAt != 0) sim.StopAt(stopAt, 129);
    const int code = pc::RunProgram(sim.pc, [&] {
      reader::RunReader(r, {dir / output, "60", "-it", dir / "t.tap"});
    });
    return std::pair{code, sim.now};
  };
  const auto [fullCode, whole] = load("whole.prg", 0);
  ASSERT_EQ(fullCode, pc::kExitOk);
  ASSERT_EQ(dir.Read("whole.prg"), prg);

  const auto [code, stoppedAt] = load("part.prg", whole / 2);  // in the program's first copy
  EXPECT_EQ(code, 129);
  EXPECT_LT(stoppedAt, whole);
  const auto saved = dir.Read("part.prg");
  ASSERT_GT(saved.size(), 2u);
  ASSERT_LT(saved.size(), prg.size());
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), prg.begin()));
}

// Where the first copy of the program's data begins in tapeout's C64 TAP of a BASIC program:
// header, the header pair, the pause, the program's leader and countdown.
std::size_t ProgramDataOffset() {
  const std::size_t block = (common::kHeaderBlockSize + 1) * common::kPulsesPerByte + 2;
  const std::size_t countdown = common::kCountdownLength * common::kPulsesPerByte;
  return common::kTapHeaderSize + common::kFirstHeaderLeader + countdown + block +
         common::kGapLeader + countdown + block + common::kTrailerLeader + common::kPauseZeros +
         common::kBlockLeader + countdown;
}

struct Damaged {
  int exitCode;
  std::vector<std::uint8_t> saved;
  std::string transcript;
  std::string screen;
};

Damaged ReadDamaged(const std::vector<std::uint8_t>& tape, bool wav) {
  TempDir dir;
  const std::string name = wav ? "d.wav" : "d.tap";
  dir.Write(name, tape);
  const auto back = ReadTape({dir / "d.prg", "60", wav ? "-iw" : "-it", dir / name});
  return {back.exitCode, dir.Read("d.prg"), back.transcript, back.screen};
}

bool Shows(const Damaged& d, const std::string& text) {
  return d.screen.find(text) != std::string::npos;
}

TEST(StandardRoundTrip, DamagedTapes) {
  const auto prg = Program(300);
  TempDir dir;
  const auto tap = WriteTape(dir, prg, Encoding::C64, false, "t.tap").file;
  const std::size_t data = ProgramDataOffset();
  ASSERT_EQ(tap[data], 87);  // the first data byte's marker: long, medium
  ASSERT_EQ(tap[data + 1], 65);

  {  // one pulse of the first copy's data read as the wrong length: repaired, and shown
    auto damaged = tap;
    const std::size_t at = data + 20 * 10 + 2;  // the first data pulse of the 11th byte
    damaged[at] = damaged[at] == 47 ? 65 : 47;
    const auto d = ReadDamaged(damaged, false);
    EXPECT_EQ(d.exitCode, pc::kExitOk);
    EXPECT_EQ(d.saved, prg);
    EXPECT_TRUE(Shows(d, "NO ERRORS FOUND"));
    EXPECT_TRUE(Shows(d, "- - - ERRORS - - -"));
  }
  {  // a bit of the first copy flipped cleanly (its two pulses swapped): the parity sees the
     // byte is wrong but not which bit, and the repeat's sure byte is taken
    auto damaged = tap;
    const std::size_t at = data + 20 * 10 + 2;
    std::swap(damaged[at], damaged[at + 1]);
    ASSERT_NE(damaged[at], damaged[at + 1]);
    const auto d = ReadDamaged(damaged, false);
    EXPECT_EQ(d.saved, prg);
    EXPECT_EQ(d.exitCode, pc::kExitOk);
    EXPECT_TRUE(Shows(d, "NO ERRORS FOUND  CHECKSUM OK"));
    EXPECT_TRUE(Shows(d, "CHKSUM x 1"));
  }
  {  // a pulse missing from the first copy: the place is found again at the next marker, and the
     // byte it fell in comes from the repeat
    auto damaged = tap;
    damaged.erase(damaged.begin() + static_cast<long>(data + 20 * 10 + 5));
    const auto d = ReadDamaged(damaged, false);
    EXPECT_EQ(d.exitCode, pc::kExitOk);
    EXPECT_TRUE(Shows(d, "NO ERRORS FOUND"));
    EXPECT_TRUE(Shows(d, "!S"));
    EXPECT_EQ(d.saved, prg);
  }
  {  // the file ends inside the first copy: what was read is saved and called unfinished
    const std::vector<std::uint8_t> cut(tap.begin(),
                                        tap.begin() + static_cast<long>(data + 20 * 100));
    const auto d = ReadDamaged(cut, false);
    EXPECT_EQ(d.exitCode, pc::kExitError);
    EXPECT_TRUE(Shows(d, "NOT FINISHED LOADING"));
    ASSERT_GE(d.saved.size(), 2u + 99u);
    EXPECT_TRUE(std::equal(d.saved.begin(), d.saved.end(), prg.begin()));
  }
  {  // three 5 ms dropouts in the WAV: two in the header's first copy, one in the program's; the
     // repeats give what the dropouts took
    const auto wav = WriteTape(dir, prg, Encoding::C64, true, "t.wav").file;
    auto dropped = wav;
    const std::size_t rate = common::kWavWriterRate, silence = rate / 200;
    for (const double seconds : {11.0, 11.8, 17.5}) {
      const auto at = common::kWavHeaderSize + static_cast<std::size_t>(seconds * rate);
      std::fill_n(dropped.begin() + static_cast<long>(at), silence, common::kWavCentre);
    }
    const auto d = ReadDamaged(dropped, true);
    EXPECT_EQ(d.exitCode, pc::kExitOk) << d.screen;
    EXPECT_EQ(d.saved, prg);
    EXPECT_TRUE(Shows(d, "NO ERRORS FOUND  CHECKSUM OK")) << d.screen;
    EXPECT_TRUE(Shows(d, "!S")) << d.screen;
  }
  {  // noise and a DC offset on the WAV
    const auto wav = WriteTape(dir, prg, Encoding::C64, true, "t.wav").file;
    auto noisy = wav;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (std::size_t i = common::kWavHeaderSize; i < noisy.size(); ++i) {
      noisy[i] = static_cast<std::uint8_t>(std::clamp(noisy[i] + 10 + noise(random), 0, 255));
    }
    const auto d = ReadDamaged(noisy, true);
    EXPECT_EQ(d.exitCode, pc::kExitOk) << d.transcript;
    EXPECT_EQ(d.saved, prg);
  }
}

}  // namespace

namespace {

// tapeout's WAV made a hard square (every sample at full scale, as another tool writes), played
// `speedUp` faster and with a slow wow of `wow` (0.5 Hz), resampled to the nearest sample.
std::vector<std::uint8_t> UnevenSquare(const std::vector<std::uint8_t>& wav, double speedUp,
                                       double wow) {
  std::vector<std::uint8_t> out(wav.begin(), wav.begin() + common::kWavHeaderSize);
  const std::size_t samples = wav.size() - common::kWavHeaderSize;
  const double rate = common::kWavWriterRate, pi = 3.141592653589793;
  const double swing = wow * rate / (2 * pi * 0.5);
  for (std::size_t i = 0;; ++i) {
    const double at = static_cast<double>(i) * speedUp + swing * std::sin(2 * pi * 0.5 * i / rate);
    const auto j = static_cast<std::size_t>(std::max(0.0, at));
    if (j >= samples) break;
    out.push_back(wav[common::kWavHeaderSize + j] >= common::kWavCentre ? 255 : 0);
  }
  common::PatchWavSizes(out, out.size());
  return out;
}

TEST(StandardRoundTrip, ARecordingThatRunsUnevenlyIsReadWithTheSpeedFoundFromItsLeaders) {
  const auto prg = Program(1500, 0x1001);
  struct Case {
    const char* label;
    Encoding encoding;
    double speedUp, wow;
  };
  const Case cases[] = {
      {"C64, 5% wow", Encoding::C64, 1.0, 0.05},
      {"VIC20, 5% wow", Encoding::Vic20, 1.0, 0.05},
      {"VIC20, 8% fast", Encoding::Vic20, 1.08, 0.0},
      {"VIC20, 8% slow with 2% wow", Encoding::Vic20, 0.92, 0.02},
      {"PET, 5% wow", Encoding::Pet, 1.0, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto wav = WriteTape(dir, prg, c.encoding, true, "t.wav").file;
    dir.Write("u.wav", UnevenSquare(wav, c.speedUp, c.wow));
    const auto back = ReadTape({dir / "u.prg", "-a", "-iw", dir / "u.wav"}, {"n"});
    EXPECT_EQ(back.exitCode, pc::kExitOk) << back.screen;
    EXPECT_EQ(dir.Read("u.prg"), prg) << back.screen;
  }
}

}  // namespace
