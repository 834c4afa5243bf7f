#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/ports.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using pc::TimerClocks;
using reader_test::ReaderRun;

constexpr std::uint16_t kLpt1Status = pc::kLpt1Base + 1;

// A reader sampling LPT1 with the timer set up as at the start of a run.
struct SamplerRun : ReaderRun {
  SamplerRun() {
    r.settings.LptStatusPort = kLpt1Status;
    Do([&] { reader::InitSampleTimer(r); });
  }
  // `count` lengths from LptPulse while `cycles` play on LPT1's status line.
  std::vector<reader::PulseUnits> Sample(std::vector<TimerClocks> cycles, int count) {
    sim.Recorder(0).PlayPulses(std::move(cycles), sim.now + 1000);
    std::vector<reader::PulseUnits> got;
    EXPECT_EQ(Do([&] {
                for (int i = 0; i < count; ++i) got.push_back(reader::LptPulse(r));
              }),
              0);
    got.resize(static_cast<std::size_t>(count));
    return got;
  }
};

TEST(LptPulse, CycleLengthsInTimerClocksBecomePulseUnits) {
  struct Case {
    const char* label;
    TimerClocks clocks;
    reader::PulseUnits expected;
  };
  const Case cases[] = {
      {"C64 short", 461, 94},
      {"C64 medium", 640, 142},
      {"C64 long", 844, 198},
      {"shortest that reads 0", 111, 0},
      {"longest that reads 0", 114, 0},
      {"one clock below 0 wraps", 110, 65535},
      {"shorter still wraps further", 100, 65533},
      {"times 10 wraps in 16 bits", 7000, 90},
      {"a whole timer period and more counts modulo 65536", 65536 + 461, 94},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SamplerRun run;
    // The first length is measured from the start of the run, not from an edge.
    const auto got = run.Sample({c.clocks, c.clocks, c.clocks}, 3);
    EXPECT_EQ(got[1], c.expected);
    EXPECT_EQ(got[2], c.expected);
    // Between pulses the decoder works with interrupts off.
    EXPECT_FALSE(run.sim.pc.InterruptsEnabled());
  }
}

TEST(LptPulse, ASilentLineTimesOutAfterItsPollsAndEnablesInterrupts) {
  struct Case {
    const char* label;
    std::vector<TimerClocks> cycles;  // empty: the line stays low
  };
  // A cycle of many seconds holds the line high through the whole high phase's polling.
  const Case cases[] = {{"line stays low", {}}, {"line stays high", {100'000'000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SamplerRun run;
    const TimerClocks start = run.sim.now;
    const auto got = run.Sample(c.cycles, 1);
    EXPECT_EQ(got[0], 0);
    EXPECT_TRUE(run.sim.pc.InterruptsEnabled());
    // 65535 polls of at least one port read each: the time-out is a count, not a time.
    EXPECT_GE(run.sim.now - start, TimerClocks{65535});
  }
}

TEST(LptPulse, ReadsTheStatusPortItWasGiven) {
  SamplerRun run;
  run.r.settings.LptStatusPort = pc::kLpt2Base + 1;
  run.sim.Recorder(1).PlayPulses({640, 640, 640}, run.sim.now + 1000);
  std::vector<reader::PulseUnits> got;
  run.Do([&] {
    for (int i = 0; i < 3; ++i) got.push_back(reader::LptPulse(run.r));
  });
  EXPECT_EQ(got[2], 142);
}

// Records, at every read of the tape line, what the speaker gate holds then: the value the echo
// wrote after the read before.
class EchoSim : public pc::sim::SimPc {
 public:
  std::uint8_t ReadPrinterStatus(pc::Pc& p, int index) override {
    const std::uint8_t status = SimPc::ReadPrinterStatus(p, index);
    reads.push_back({(status & pc::kStatusTapeSignal) != 0, p.speakerGate, p.InterruptsEnabled()});
    return status;
  }
  struct Read {
    bool level;
    std::uint8_t gate;
    bool interrupts;
  };
  std::vector<Read> reads;
};

TEST(SpeakerEchoMode, TheSpeakerFollowsTheLineUntilEsc) {
  EchoSim sim;
  reader::Reader r(sim.pc);
  r.settings.LptStatusPort = kLpt1Status;
  sim.Recorder(0).PlayPulses(std::vector<TimerClocks>(40, 461), 500);
  const TimerClocks escAt = 500 + 20 * 461;
  sim.KeyAt(escAt, {pc::kScanEsc, 0x1B, true});

  const int code = pc::RunProgram(sim.pc, [&] { reader::SpeakerEchoMode(r); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(sim.transcript.find("Press [Esc] to quit"), std::string::npos);
  EXPECT_TRUE(sim.pc.InterruptsEnabled());
  EXPECT_EQ(sim.pc.speakerGate, 0);
  EXPECT_GE(sim.now, escAt);
  EXPECT_LT(sim.now, escAt + 100);  // Esc ends it at once

  ASSERT_GT(sim.reads.size(), 100u);
  int highs = 0;
  for (std::size_t i = 1; i < sim.reads.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(sim.reads[i].gate, sim.reads[i - 1].level ? pc::kSpeakerData : 0);
    ASSERT_FALSE(sim.reads[i].interrupts);
    highs += sim.reads[i].level ? 1 : 0;
  }
  // The line went both ways while the echo ran.
  EXPECT_GT(highs, 0);
  EXPECT_LT(highs, static_cast<int>(sim.reads.size()) - 1);
}

TEST(PacingWait, LastsTwelveScanLinesAndEnablesInterrupts) {
  ReaderRun run;
  run.sim.pc.DisableInterrupts();
  const TimerClocks start = run.sim.now;
  run.Do([&] { reader::PacingWait(run.r); });
  // 12 lines of a 31469 Hz scan rate; the first may be cut short by where it starts.
  const double lines = static_cast<double>(run.sim.now - start) * 31469.0 / pc::kTimerInputClock;
  EXPECT_GT(lines, 11.0);
  EXPECT_LE(lines, 12.1);
  EXPECT_TRUE(run.sim.pc.InterruptsEnabled());
}

}  // namespace
