// tapeout playing into a printer port and tapeget sampling one, joined by a simulated cable: the
// data line's recorded edges are played onto the reader's status line.
//
// The reader times a pulse from one falling edge to the next, while the writer starts each pulse
// at its idle level: so the cable (as the read amplifier of a recorder does) hands the line over
// inverted, and each pulse then runs from falling edge to falling edge as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/program_files.h"
#include "roundtrip_fixture.h"

namespace {

using roundtrip::Encoding;
using roundtrip::Program;
using roundtrip::TempDir;

// The data line of a whole tapeout transfer to LPT1, the recorder's keys down from the start.
std::vector<pc::sim::RecordedEdge> PlayIntoPort(const TempDir& dir,
                                                const std::vector<std::uint8_t>& prg, Encoding e) {
  dir.Write("input.prg", prg);
  pc::sim::SimPc sim;
  sim.Recorder(0).keysDown = true;
  writer::Writer w{sim.pc};
  for (const std::string& answer : roundtrip::DialogueAnswers(e, "hello")) sim.Answer(answer);
  const int code = pc::RunProgram(sim.pc, [&] {
    writer::RunWriter(w, {dir / "input.prg", "-o1"});
  });
  EXPECT_EQ(code, pc::kExitOk) << sim.transcript;
  return sim.Recorder(0).edges;
}

struct Sampled {
  int exitCode;
  std::string transcript;
};

// tapeget `params` (-i1 among them) with the edges arriving inverted, 50 ms after it starts.
Sampled SampleFromPort(std::vector<pc::sim::RecordedEdge> edges,
                       const std::vector<std::string>& params,
                       const std::vector<std::string>& answers = {}) {
  pc::sim::SimPc sim;
  sim.Recorder(0).keysDown = true;
  for (auto& edge : edges) edge.level = !edge.level;
  const pc::TimerClocks start = pc::kTimerInputClock / 20;
  sim.Recorder(0).PlayEdges(edges, start - edges.front().time);
  for (const std::string& answer : answers) sim.Answer(answer);
  // A run that reads on once its program is in ends the way a user ends it, after the tape.
  sim.KeyAt(edges.back().time + start - edges.front().time + pc::kTimerInputClock,
            {pc::kScanEsc, 0x1B, true});
  reader::Reader r{sim.pc};
  const int code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, params); });
  return {code, sim.transcript};
}

TEST(CableRoundTrip, EveryMachineThroughThePrinterPort) {
  struct Case {
    const char* label;
    Encoding encoding;
    const char* speed;
  };
  const Case cases[] = {
      {"C64", Encoding::C64, "60"},
      {"C64 -a", Encoding::C64, "-a"},
      {"VIC20", Encoding::Vic20, "48"},
      {"PET", Encoding::Pet, "56"},
      {"FAST CBM", Encoding::FastCbm, "27"},
      {"C16/+4", Encoding::C16, "60"},
      {"TURBO TAPE 64", Encoding::Turbo64, "60"},
      {"TURBO TAPE VIC", Encoding::TurboVic, "48"},
      {"FAST SAVE 64", Encoding::FastSave64, "60"},
  };
  const auto prg = Program(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto edges = PlayIntoPort(dir, prg, c.encoding);
    ASSERT_GT(edges.size(), 1000u);
    const auto back = SampleFromPort(edges, {dir / "back.prg", c.speed, "-i1"});
    EXPECT_EQ(back.exitCode, pc::kExitOk) << back.transcript;
    EXPECT_EQ(dir.Read("back.prg"), prg);
    // A new image of one entry: full after the program; the run reads on until Esc.
    const auto image = SampleFromPort(edges, {dir / "back.t64", c.speed, "-i1"}, {"", "1"});
    EXPECT_EQ(image.exitCode, pc::kExitOk) << image.transcript;
    const auto t64 = dir.Read("back.t64");
    const auto directory = common::ParseT64Directory(t64);
    ASSERT_EQ(directory.header.UsedEntries(), 1);
    const auto& entry = directory.entries[0];
    EXPECT_EQ(entry.Start(), 0x0801);
    EXPECT_EQ(entry.End(), 0x0801 + prg.size() - 2);
    ASSERT_EQ(t64.size(), entry.DataOffset() + prg.size() - 2);
    EXPECT_TRUE(std::equal(prg.begin() + 2, prg.end(), t64.begin() + entry.DataOffset()));
  }
}

}  // namespace
