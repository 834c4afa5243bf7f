// A whole printer-port transfer on the simulated PC, checked edge by edge against the tape the
// format rules give: every half-period on the data line, tick for tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "front_end_fixture.h"
#include "tape_expectation.h"
#include "writer/loader_code.h"

namespace {

using frontend_test::TempDir;
using frontend_test::WriterRun;
using pc::TimerClocks;

// The half-periods (timer clocks) that stand for each pulse code of a machine on the port.
using Halves = std::map<std::uint16_t, std::pair<TimerClocks, TimerClocks>>;

const Halves kC64Halves = {
    {47, {230, 231}}, {65, {320, 320}}, {87, {422, 422}}, {25, {124, 124}}, {40, {202, 202}}};
const Halves kC16Halves = {
    {58, {282, 282}}, {116, {570, 570}}, {228, {1105, 1105}}, {92, {448, 448}}};

// The half-periods of each section of a tape (sections are parted by pauses, zero codes).
std::vector<std::vector<TimerClocks>> ExpectedSections(const tape_expectation::Tape& tape,
                                                       const Halves& halves) {
  std::vector<std::vector<TimerClocks>> sections(1);
  for (const std::uint16_t code : tape.Codes()) {
    if (code == 0) {
      if (!sections.back().empty()) sections.emplace_back();
      continue;
    }
    const auto [first, second] = halves.at(code);
    sections.back().push_back(first);
    sections.back().push_back(second);
  }
  if (sections.back().empty()) sections.pop_back();
  return sections;
}

// The intervals between the line's edges, cut into sections where the line rests for more than
// a millisecond.
std::vector<std::vector<TimerClocks>> RecordedSections(
    const std::vector<pc::sim::RecordedEdge>& edges) {
  std::vector<std::vector<TimerClocks>> sections;
  for (std::size_t i = 1; i < edges.size(); ++i) {
    const TimerClocks gap = edges[i].time - edges[i - 1].time;
    if (gap > pc::kTimerInputClock / 1000) {
      sections.emplace_back();
      continue;
    }
    if (!sections.empty()) sections.back().push_back(gap);
  }
  return sections;
}

struct Case {
  const char* label;
  std::vector<std::string> answers;
  tape_expectation::Tape tape;
  const Halves* halves;
};

TEST(PortTransferLog, EveryHalfPeriodOfAWholeTransfer) {
  tape_expectation::ProgramFixture p;
  p.name = "LOG";
  for (int i = 0; i < 24; ++i) p.bytes.push_back(static_cast<std::uint8_t>(i * 37 + 5));
  std::vector<std::uint8_t> prg{0x01, 0x08};
  prg.insert(prg.end(), p.bytes.begin(), p.bytes.end());
  std::vector<std::uint8_t> stub(writer::kTurboStubC64.begin(), writer::kTurboStubC64.end());
  const Case cases[] = {
      {"C64",
       {"log", "n", "1", "y"},
       tape_expectation::StandardTransfer(tape_expectation::kC64Codes, false, 1, p),
       &kC64Halves},
      {"C16/+4",
       {"log", "y", "n", "n", "y", "4", "n", "1", "y"},
       tape_expectation::StandardTransfer(tape_expectation::kC16Codes, true, 1, p),
       &kC16Halves},
      {"TURBO TAPE 64",
       {"log", "n", "3", "y"},
       tape_expectation::TurboTransfer(false, p, writer::kTurboLoaderC64, stub),
       &kC64Halves},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("log.prg", prg);
    WriterRun run;
    run.sim.Recorder(0).keysDown = true;
    run.sim.pc.bda.tickCounter = 0x4321;
    for (const std::string& a : c.answers) run.sim.Answer(a);
    ASSERT_EQ(run.Run({dir / "log.prg", "-o1"}), pc::kExitOk) << run.Transcript();
    const auto& edges = run.sim.Recorder(0).edges;
    const auto expected = ExpectedSections(c.tape, *c.halves);
    const auto recorded = RecordedSections(edges);
    ASSERT_EQ(recorded.size(), expected.size());
    for (std::size_t s = 0; s < expected.size(); ++s) {
      SCOPED_TRACE("section " + std::to_string(s));
      // The first interval of a section is the count in force before its first hand-over (the
      // start count, or the last of the section before); after it each interval is the
      // half-period handed over one edge earlier, up to the section's last edges, after which
      // the line rests through the pause.
      ASSERT_GE(recorded[s].size(), 2u);
      std::vector<TimerClocks> played(recorded[s].begin() + 1, recorded[s].end());
      // At the very end the port is put back to 0 a few clocks after the last edge: the line
      // comes to rest low, after the trailer, where no pulse is read any more.
      if (s + 1 == expected.size()) {
        ASSERT_LT(played.back(), TimerClocks{50});
        played.pop_back();
      }
      ASSERT_LE(played.size(), expected[s].size());
      EXPECT_LE(expected[s].size() - played.size(), 2u);
      EXPECT_EQ(played,
                std::vector<TimerClocks>(expected[s].begin(),
                                         expected[s].begin() + static_cast<long>(played.size())));
    }
    // The line ends low, and the time of day stood still over thousands of ticks.
    EXPECT_FALSE(edges.back().level);
    EXPECT_LE(run.sim.pc.bda.tickCounter - 0x4300u, 0x100u);
  }
}

}  // namespace
