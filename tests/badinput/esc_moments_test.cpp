// Esc at several moments of a transfer and of a load. A moment is a fraction of the time the same
// run takes undisturbed, so the rows aim at the same stage of the tape (a leader, the header, the
// READ or the CHECK pass) however fast the simulated PC polls.
#include <gtest/gtest.h>

#include "badinput/bad_input_fixture.h"

namespace badinput {
namespace {

struct Moment {
  const char* label;
  Program program;
  std::string output;  // in the folder: out.tap, out.wav, out.prg, out.t64
  double fraction;     // of the undisturbed run's time
  std::string message;
  int exitCode;
  // The output left: a whole tape file, the whole program, a part of it, or none.
  enum class Left { Nothing, TapeFile, Program, Part, T64Part } left;
};

using L = Moment::Left;

struct Setup {
  std::vector<std::string> params;
  std::vector<std::string> answers;
};

Setup SetupOf(const Moment& m, const roundtrip::TempDir& dir) {
  if (m.program == Program::Tapeout) {
    dir.Write("in.prg", SourcePrg());
    const bool wav = m.output == "out.wav";
    return {{dir / "in.prg", wav ? "-ow" : "-ot", dir / m.output},
            wav ? Then({"n", "0"}, kTransfer) : kTransfer};
  }
  dir.Write("in.tap", SourceTap());
  const bool t64 = m.output == "out.t64";
  return {{dir / m.output, "60", "-it", dir / "in.tap"},
          t64 ? std::vector<std::string>{"", ""} : std::vector<std::string>{}};
}

struct Timed {
  int code = -1;
  std::string transcript;
  pc::TimerClocks end = 0;
};

// The run in `dir`, with Esc pressed at `escAt` (never when 0).
Timed RunIn(const Moment& m, const roundtrip::TempDir& dir, pc::TimerClocks escAt) {
  const Setup setup = SetupOf(m, dir);
  pc::sim::SimPc sim;
  for (const std::string& a : setup.answers) sim.Answer(a);
  if (escAt != 0) sim.KeyAt(escAt, {pc::kScanEsc, 0x1B, true});
  Timed out;
  if (m.program == Program::Tapeout) {
    writer::Writer w{sim.pc};
    out.code = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, setup.params); });
  } else {
    reader::Reader r{sim.pc};
    out.code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, setup.params); });
  }
  out.transcript = sim.transcript;
  out.end = sim.now;
  return out;
}

class EscMoment : public testing::TestWithParam<Moment> {};

TEST_P(EscMoment, StopsWithTheFilesWhatTheyClaim) {
  const Moment& m = GetParam();
  const roundtrip::TempDir undisturbed;
  const Timed whole = RunIn(m, undisturbed, 0);
  ASSERT_EQ(whole.code, pc::kExitOk) << whole.transcript;

  const roundtrip::TempDir dir;
  const Timed run =
      RunIn(m, dir, static_cast<pc::TimerClocks>(static_cast<double>(whole.end) * m.fraction));
  EXPECT_EQ(run.code, m.exitCode) << run.transcript;
  if (!m.message.empty()) {
    EXPECT_NE(run.transcript.find(m.message), std::string::npos) << run.transcript;
  }

  const bool exists = dir.Exists(m.output);
  const Bytes left = exists ? dir.Read(m.output) : Bytes{};
  const Bytes& prg = SourcePrg();
  switch (m.left) {
    case L::Nothing:
      EXPECT_FALSE(exists) << m.output << " was left behind";
      break;
    case L::TapeFile:
      if (m.output == "out.tap") {
        ASSERT_EQ(common::ParseTapHeader(left).check, common::TapHeaderCheck::Valid);
        EXPECT_EQ(common::ParseTapHeader(left).length, left.size() - common::kTapHeaderSize);
        EXPECT_TRUE(std::all_of(left.end() - common::kTrailerZeros, left.end(),
                                [](std::uint8_t b) { return b == 0; }));
      } else {
        ASSERT_EQ(common::ParseWavHeader(left).check, common::WavHeaderCheck::Valid);
        EXPECT_EQ(common::ReadLong(left, common::kWavDataSizeOffset),
                  left.size() - common::kWavHeaderSize);
      }
      EXPECT_NE(run.transcript.find("(" + std::to_string(left.size()) + " bytes)"),
                std::string::npos)
          << "the report gives another size";
      break;
    case L::Program:
      EXPECT_EQ(left, prg);
      break;
    case L::Part:
      // What was read so far, as it was on the tape: never a byte that was not.
      ASSERT_GE(left.size(), common::kPrgLoadAddressSize);
      EXPECT_LT(left.size(), prg.size());
      EXPECT_TRUE(std::equal(left.begin(), left.end(), prg.begin()));
      break;
    case L::T64Part: {
      BadInputRun::CheckT64(dir / m.output);
      const common::T64Directory image = common::ParseT64Directory(left);
      const common::T64Entry& entry = image.entries[0];
      EXPECT_EQ(std::string(entry.bytes.begin() + common::kT64EntryReservedOffset,
                            entry.bytes.begin() + common::kT64EntryReservedOffset + 4),
                "PART");
      const std::size_t size = entry.End() - entry.Start();
      EXPECT_LT(size, prg.size() - common::kPrgLoadAddressSize);
      EXPECT_TRUE(std::equal(left.begin() + entry.DataOffset(),
                             left.begin() + entry.DataOffset() + static_cast<long>(size),
                             prg.begin() + common::kPrgLoadAddressSize));
      break;
    }
  }
}

// The C64 tape of a 200-byte program: the first leader takes about two thirds of it, then the
// header pair, the program's leader and the program pair.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Transfers, EscMoment, testing::Values(
    Moment{"TAP in the first leader", Program::Tapeout, "out.tap", 0.02, "Saving ", 0, L::TapeFile},
    Moment{"TAP in the header", Program::Tapeout, "out.tap", 0.62, "Saving ", 0, L::TapeFile},
    Moment{"TAP in the program", Program::Tapeout, "out.tap", 0.95, "Saving ", 0, L::TapeFile},
    Moment{"WAV in the first leader", Program::Tapeout, "out.wav", 0.3, "Saving ", 0, L::TapeFile},
    Moment{"WAV in the program", Program::Tapeout, "out.wav", 0.95, "Saving ", 0, L::TapeFile}),
    RowName<Moment>);

// Esc while nothing is read saves nothing; in the READ pass the part read so far is saved and
// the run ends with 1, since the program is short; in the CHECK pass the program read is whole.
INSTANTIATE_TEST_SUITE_P(Loads, EscMoment, testing::Values(
    Moment{"in the first leader", Program::Tapeget, "out.prg", 0.3, "SEARCHING", 0, L::Nothing},
    Moment{"in the header", Program::Tapeget, "out.prg", 0.62, "", 0, L::Nothing},
    Moment{"in the READ pass", Program::Tapeget, "out.prg", 0.87, "NOT FINISHED LOADING", 1,
           L::Part},
    Moment{"in the CHECK pass", Program::Tapeget, "out.prg", 0.96, "SO FAR NO ERRORS FOUND", 0,
           L::Program},
    Moment{"after the end", Program::Tapeget, "out.prg", 2.0, "NO ERRORS FOUND", 0, L::Program},
    Moment{"T64 in the READ pass", Program::Tapeget, "out.t64", 0.87, "NOT FINISHED LOADING", 1,
           L::T64Part}),
    RowName<Moment>);
// clang-format on

// The printer port: Esc while tapeout waits for the recorder's keys and in the middle of the tape,
// and while tapeget waits for the play key and for a signal that never comes. Each puts the PC
// back as it found it.
struct PortMoment {
  const char* label;
  Program program;
  bool keysDown;
  double seconds;
};

class EscOnThePort : public testing::TestWithParam<PortMoment> {};

TEST_P(EscOnThePort, EndsWithZeroAndPutsThePortBack) {
  const PortMoment& m = GetParam();
  roundtrip::TempDir dir;
  dir.Write("in.prg", SourcePrg());
  pc::sim::SimPc sim;
  sim.Recorder(0).keysDown = m.keysDown;
  sim.KeyAt(static_cast<pc::TimerClocks>(m.seconds * pc::kTimerInputClock),
            {pc::kScanEsc, 0x1B, true});
  int code = -1;
  if (m.program == Program::Tapeout) {
    for (const std::string& a : kTransfer) sim.Answer(a);
    writer::Writer w{sim.pc};
    code = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, {dir / "in.prg", "-o1"}); });
  } else {
    reader::Reader r{sim.pc};
    code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, {dir / "out.prg", "60", "-i1"}); });
  }
  EXPECT_EQ(code, pc::kExitOk) << sim.transcript;
  EXPECT_FALSE(dir.Exists("out.prg"));
  EXPECT_EQ(sim.pc.GetTickVector().handler, nullptr) << "the tick handler stays hooked";
  EXPECT_EQ(sim.pc.speakerGate & 0x03, 0) << "the speaker stays on";
  EXPECT_EQ(sim.pc.vga.pixelMask, 0xFF) << "the palette stays flashed";
  EXPECT_EQ(sim.pc.printerPorts[0].data & pc::kDataTapeLine, 0) << "the tape line stays high";
  EXPECT_TRUE(sim.pc.InterruptsEnabled());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Port, EscOnThePort, testing::Values(
    PortMoment{"tapeout waiting for the recorder", Program::Tapeout, false, 0.5},
    PortMoment{"tapeout in the first leader", Program::Tapeout, true, 3.0},
    PortMoment{"tapeget waiting for play", Program::Tapeget, false, 0.5},
    PortMoment{"tapeget waiting for a signal", Program::Tapeget, true, 2.0}),
    RowName<PortMoment>);
// clang-format on

// A load from a recorder on the printer port: the signal tapeout's port transfer of the program
// played onto tapeget's status line. Esc in a pass saves as from a file; either way the interrupts
// the sampler turned off are back on.
const std::vector<pc::sim::RecordedEdge>& RecorderSignal() {
  static const std::vector<pc::sim::RecordedEdge> edges = [] {
    roundtrip::TempDir dir;
    dir.Write("in.prg", SourcePrg());
    pc::sim::SimPc sim;
    sim.Recorder(0).keysDown = true;
    for (const std::string& a : kTransfer) sim.Answer(a);
    writer::Writer w{sim.pc};
    EXPECT_EQ(pc::RunProgram(sim.pc,
                             [&] {
                               writer::RunWriter(w, {dir / "in.prg", "-o1"});
                             }),
              pc::kExitOk);
    // Inverted, as a recorder's read amplifier hands it over.
    std::vector<pc::sim::RecordedEdge> played = sim.Recorder(0).edges;
    for (auto& edge : played) edge.level = !edge.level;
    return played;
  }();
  return edges;
}

struct RecorderMoment {
  const char* label;
  double fraction;
  std::string message;
  int exitCode;
  bool whole;  // the program is saved whole, else the part read
};

class EscWhileSampling : public testing::TestWithParam<RecorderMoment> {};

TEST_P(EscWhileSampling, SavesWhatWasReadAndTurnsTheInterruptsBackOn) {
  const RecorderMoment& m = GetParam();
  const auto run = [&](const roundtrip::TempDir& dir, pc::TimerClocks escAt, Timed& out) {
    pc::sim::SimPc sim;
    sim.Recorder(0).keysDown = true;
    const auto& edges = RecorderSignal();
    sim.Recorder(0).PlayEdges(edges, pc::kTimerInputClock / 20 - edges.front().time);
    if (escAt != 0) sim.KeyAt(escAt, {pc::kScanEsc, 0x1B, true});
    reader::Reader r{sim.pc};
    out.code = pc::RunProgram(sim.pc, [&] {
      reader::RunReader(r, {dir / "out.prg", "60", "-i1"});
    });
    out.transcript = sim.transcript;
    out.end = sim.now;
    EXPECT_TRUE(sim.pc.InterruptsEnabled());
    EXPECT_EQ(sim.pc.vga.pixelMask, 0xFF);
  };
  const roundtrip::TempDir undisturbed;
  Timed whole;
  run(undisturbed, 0, whole);
  ASSERT_EQ(whole.code, pc::kExitOk) << whole.transcript;
  ASSERT_EQ(undisturbed.Read("out.prg"), SourcePrg());

  const roundtrip::TempDir dir;
  Timed stopped;
  run(dir, static_cast<pc::TimerClocks>(static_cast<double>(whole.end) * m.fraction), stopped);
  EXPECT_EQ(stopped.code, m.exitCode) << stopped.transcript;
  EXPECT_NE(stopped.transcript.find(m.message), std::string::npos) << stopped.transcript;
  const Bytes left = dir.Read("out.prg");
  const Bytes& prg = SourcePrg();
  if (m.whole) {
    EXPECT_EQ(left, prg);
  } else {
    ASSERT_GE(left.size(), common::kPrgLoadAddressSize);
    EXPECT_LT(left.size(), prg.size());
    EXPECT_TRUE(std::equal(left.begin(), left.end(), prg.begin()));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Recorder, EscWhileSampling, testing::Values(
    RecorderMoment{"in the READ pass", 0.87, "NOT FINISHED LOADING", 1, false},
    RecorderMoment{"in the CHECK pass", 0.96, "SO FAR NO ERRORS FOUND", 0, true}),
    RowName<RecorderMoment>);
// clang-format on

}  // namespace
}  // namespace badinput
