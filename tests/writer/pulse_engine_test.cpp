// The printer-port pulse engine: port choice, and the half-periods as the line plays them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/ports.h"
#include "sink_fixture.h"

namespace {

using sinktest::SinkTest;

// One row of the port test: the port list given to the simulated BIOS, the requested port number
// and the expected outcome. The base is compared only when the call returns, so rows that exit
// carry 0 there.
struct PortCase {
  const char* label;
  std::vector<std::uint16_t> bios;
  int n;
  const char* answer;  // nullptr: no question expected
  int exitCode;        // -1: returns
  std::uint16_t base;
};

class SelectPort : public SinkTest, public ::testing::WithParamInterface<PortCase> {};

// SelectPrinterPort either returns or ends the program. The body turns a return into exit code -1,
// which keeps it apart from the 0 and 1 that the call itself produces.
TEST_P(SelectPort, TakesAStandardBaseOrAsks) {
  const PortCase& c = GetParam();
  sim.SetPrinterPorts(c.bios);
  if (c.answer != nullptr) sim.Answer(c.answer);
  const int code = Run([&] {
    writer::SelectPrinterPort(w, c.n, false);
    sim.pc.Exit(-1);
  });
  EXPECT_EQ(code, c.exitCode);
  const std::string question =
      "Your computer doesn't appear to have an LPT" + std::to_string(c.n) + " port";
  EXPECT_EQ(sim.transcript.find(question) != std::string::npos, c.answer != nullptr)
      << sim.transcript;
  if (c.answer != nullptr) {
    EXPECT_NE(sim.transcript.find("Continue (Y/N) ?"), std::string::npos);
  }
  // A yes where no port answers at the standard address either: no transfer into nothing.
  const std::string nothing =
      "\nNothing is connected at LPT" + std::to_string(c.n) + " - use another port, -OT or -OW\n";
  EXPECT_EQ(sim.transcript.find(nothing) != std::string::npos, code == pc::kExitError)
      << sim.transcript;
  if (code < 0) {
    EXPECT_EQ(w.settings.LptBase, c.base);
  }
}

// In ThirdMissingButFoundAsFirstYes two ports are listed, so LPT3 has no entry, yet a yes goes on
// with 3BCh because the first listed port has that base. SecondMissingYes ends with code 1, since
// the one listed port is not at LPT2's address.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectPort,
    ::testing::Values(
        PortCase{"ThirdBaseListedFirst", {pc::kLpt3Base}, 1, nullptr, -1, 0x3BC},
        PortCase{"SecondMissingYes", {pc::kLpt1Base}, 2, "y", 1, 0},
        PortCase{
            "ThirdMissingButFoundAsFirstYes", {pc::kLpt3Base, pc::kLpt1Base}, 3, "y", -1, 0x3BC},
        PortCase{"SecondMissingNo", {pc::kLpt1Base}, 2, "n", 0, 0},
        PortCase{"NoneAtAllEmptyAnswer", {}, 3, "", 0, 0},
        PortCase{"NoneAtAllYes", {}, 3, "Yes", 1, 0}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.label; });

class PulseEngine : public SinkTest {
 protected:
  // Call this inside Run, because InitPulseTimer can end the program. Base and polarity are set
  // before the timer, and the tick handler is hooked last.
  void Start(bool inverted) {
    sim.SetPrinterPorts({pc::kLpt1Base});
    w.settings.LptBase = pc::kLpt1Base;
    w.settings.LptInverted = inverted;
    writer::InitPulseTimer(w);
    writer::HookTickHandler(w, true);
  }
};

TEST_F(PulseEngine, TheLinePlaysEachHalfPeriodOneEdgeLaterTickForTick) {
  sim.pc.bda.tickCounter = 0x12345;
  std::size_t idleEdges = 0;
  Run([&] {
    Start(false);
    EXPECT_EQ(sim.pc.printerPorts[0].data, pc::kDataTapeLine);  // idle high
    // Setting the idle level may already have recorded edges. Their count is the offset at which
    // the pulses begin.
    idleEdges = sim.Recorder(0).edges.size();
    // Six deposits give six edges and so five gaps between them. As each deposit plays one edge
    // late, neither 422 appears among the gaps.
    for (std::uint16_t half : {230, 231, 30, 320, 422, 422}) writer::HandOverHalfPeriod(w, half);
    writer::DrainPulses(w);
    EXPECT_FALSE(w.engine.EdgeEnable.load());
  });
  const std::vector<pc::sim::RecordedEdge> edges(
      sim.Recorder(0).edges.begin() + static_cast<std::ptrdiff_t>(idleEdges),
      sim.Recorder(0).edges.end());
  ASSERT_EQ(edges.size(), 6u);
  EXPECT_FALSE(edges[0].level);  // the first edge leaves the idle level
  std::vector<pc::TimerClocks> halves;
  for (std::size_t i = 1; i < edges.size(); ++i)
    halves.push_back(edges[i].time - edges[i - 1].time);
  // The start count, then each deposit one edge later; 30 is played as 50.
  EXPECT_EQ(halves, (std::vector<pc::TimerClocks>{230, 230, 231, 50, 320}));
  // Thousands of ticks, yet the time of day stood still.
  EXPECT_LE(sim.pc.bda.tickCounter - 0x12300u, 1u);
}

TEST_F(PulseEngine, ACountBelow50ReadsAs50OnceLoaded) {
  Run([&] {
    Start(true);
    EXPECT_EQ(sim.pc.printerPorts[0].data, 0);  // inverted: idle low
    // The first half-period is an ordinary one, so the 12 is the last value deposited and is still
    // in NextHalfPeriod after the drain, by then raised to 50.
    writer::HandOverHalfPeriod(w, 230);
    writer::HandOverHalfPeriod(w, 12);
    writer::DrainPulses(w);
  });
  EXPECT_EQ(w.engine.NextHalfPeriod.load(), 50);
  ASSERT_FALSE(sim.Recorder(0).edges.empty());
  EXPECT_TRUE(sim.Recorder(0).edges.front().level);
}

TEST_F(PulseEngine, NoPrinterPortAtAllIsRefusedBeforeTheTransfer) {
  sim.SetPrinterPorts({});
  // With an empty port list the base comes straight from the BIOS data area. InitPulseTimer must
  // exit before the tick vector gets a handler, which the last check confirms.
  w.settings.LptBase = sim.pc.bda.printerBase[0];
  EXPECT_EQ(Run([&] { writer::InitPulseTimer(w); }), pc::kExitError);
  EXPECT_NE(
      sim.transcript.find("No printer port found - use -OT for a TAP file or -OW for a WAV file"),
      std::string::npos);
  EXPECT_EQ(sim.bells, 1);
  EXPECT_EQ(sim.pc.GetTickVector().handler, nullptr);
}

}  // namespace
