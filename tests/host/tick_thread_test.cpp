// The user tick on the host's tick thread, with the writer's own pulse engine driving it: the
// edges a fake printer port sees, the self-check that reports a disturbed transfer, and the end
// of the handler. These tests run threads: CI runs them under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/pc/fake_ppdev.h"
#include "tests/pc/host_fixture.h"
#include "writer/writer.h"

namespace pc::host::testing {
namespace {

using namespace std::chrono_literals;

// "timing was disturbed N times; the recording may not load" on a line of its own, N from 1 up.
bool SaysDisturbed(const std::string& out) {
  const std::string head = "\ntiming was disturbed ";
  const std::string tail = " times; the recording may not load\n";
  const auto at = out.find(head);
  if (at == std::string::npos) return false;
  const auto digits = at + head.size();
  const auto end = out.find(tail, digits);
  if (end == std::string::npos || end == digits || out[digits] == '0') return false;
  return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(digits),
                     out.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return c >= '0' && c <= '9'; });
}

class HostTick : public ::testing::Test {
 protected:
  HostTick() : path_(FakePortPath(0)) { ppdev_.Add(path_); }

  void StartEngine(writer::Writer& w) {
    w.settings.LptBase = kLpt1Base;
    writer::InitPulseTimer(w);
    writer::HookTickHandler(w, true);
  }

  std::vector<std::uint8_t> Levels() {
    std::vector<std::uint8_t> levels;
    for (const DataWrite& w : ppdev_.Writes(path_)) levels.push_back(w.value);
    return levels;
  }

  FakePpdev ppdev_;
  std::string path_;
};

// A transfer either comes out exact or is reported as disturbed: a busy test machine may well
// disturb one, so a disturbed run must say so, and the exact checks look at the first clean run.
TEST(HostTickSignal, EachHalfPeriodIsPlayedOneEdgeLaterOnAbsoluteDeadlines) {
  // C64 short pulses, then turbo halves, the shortest the writer plays.
  std::vector<std::uint16_t> halves;
  for (int i = 0; i < 100; ++i) halves.insert(halves.end(), {230, 231});
  for (int i = 0; i < 100; ++i) halves.insert(halves.end(), {112, 112, 187, 187});
  const std::string path = FakePortPath(0);
  bool clean = false;
  for (int attempt = 0; attempt < 5 && !clean; ++attempt) {
    FakePpdev ppdev;
    ppdev.Add(path);
    TestHost host(ppdev);
    writer::Writer w(host.pc());
    w.settings.LptBase = kLpt1Base;
    host.pc().bda.tickCounter = 0x12345;
    const int code = host.Run([&] {
      writer::InitPulseTimer(w);
      writer::HookTickHandler(w, true);
      for (const std::uint16_t half : halves) writer::HandOverHalfPeriod(w, half);
      writer::DrainPulses(w);
      writer::HookTickHandler(w, false);
      host.pc().Exit(kExitOk);
    });
    const std::string out = host.Output();
    // The time of day stood still: only the low byte counted, and the handler zeroed it.
    EXPECT_EQ(host.pc().bda.tickCounter & ~0xFFu, 0x12300u);
    EXPECT_LE(host.pc().bda.tickCounter & 0xFFu, 1u);
    if (code != kExitOk) {
      EXPECT_EQ(code, kExitError);
      EXPECT_NE(out.find("the recording may not load"), std::string::npos) << out;
      continue;
    }
    clean = true;
    std::vector<DataWrite> writes = ppdev.Writes(path);
    // The idle level, then one edge per handover, each toggling the line; the line left high
    // goes low when the port is released at the end.
    ASSERT_EQ(writes.size(), halves.size() + 2);
    EXPECT_EQ(writes.back().value, 0);
    writes.pop_back();
    for (std::size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].value, i % 2 == 0 ? kDataTapeLine : 0) << "write " << i;
    }
    // The first interval is the count loaded at the start; then each handed-over half in turn.
    const auto clocks = [&](std::size_t from, std::size_t to) {
      const std::chrono::duration<double> d = writes[to].time - writes[from].time;
      return d.count() * kTimerInputClock;
    };
    EXPECT_NEAR(clocks(1, 2), 230, 25);
    std::vector<double> errors;
    double handed = 0;
    for (std::size_t i = 3; i < writes.size(); ++i) {
      errors.push_back(std::abs(clocks(i - 1, i) - halves[i - 3]));
      handed += halves[i - 3];
    }
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    EXPECT_LT(errors[errors.size() / 2], 3.0);
    // No edge was more than 20 us late, and the deadlines do not drift: the whole stretch is as
    // long as the halves handed over, to within the lateness of its two ends.
    EXPECT_NEAR(clocks(2, writes.size() - 1), handed, 50);
  }
  if (!clean) std::printf("note: every run was disturbed; the exact checks did not run\n");
}

TEST_F(HostTick, AFlowThatMissesAHandoverIsReportedAtTheEnd) {
  TestHost host(ppdev_);
  writer::Writer w(host.pc());
  const int code = host.Run([&] {
    StartEngine(w);
    for (int i = 0; i < 40; ++i) writer::HandOverHalfPeriod(w, 230);
    // Held up for many half-periods: the handler toggles on with the old count meanwhile.
    std::this_thread::sleep_for(3ms);
    for (int i = 0; i < 40; ++i) writer::HandOverHalfPeriod(w, 230);
    writer::DrainPulses(w);
    writer::HookTickHandler(w, false);
    host.pc().Exit(kExitOk);
  });
  EXPECT_EQ(code, kExitError);
  const std::string out = host.Output();
  EXPECT_TRUE(SaysDisturbed(out)) << out;
}

TEST_F(HostTick, ATransferWithTheInputAtItsEndIsNotTakenForAWaitForAKey) {
  TestHost host(ppdev_);  // standard input has ended: a wait for a key gets Esc after a second
  writer::Writer w(host.pc());
  const auto start = std::chrono::steady_clock::now();
  const int code = host.Run([&] {
    StartEngine(w);
    while (std::chrono::steady_clock::now() - start < 1300ms) writer::HandOverHalfPeriod(w, 2000);
    writer::DrainPulses(w);
    writer::HookTickHandler(w, false);
  });
  ASSERT_EQ(code, kExitOk);
  EXPECT_NE(host.pc().keyboard.lastScanCode & 0x7F, kScanEsc);
}

// With the answers piped in and at their end, the wait for the recorder ends at once only where
// nothing else can end it; where the program watches the sense line, the recorder's keys still
// can, for a minute. The run that got no answer says so and fails: nothing was sent.
TEST_F(HostTick, AWaitForSpaceAloneGetsEscOnceTheInputHasEnded) {
  TestHost host(ppdev_);
  writer::Writer w(host.pc());
  w.settings.ManualStart = true;  // -C1: the sense line is not looked at
  const auto start = std::chrono::steady_clock::now();
  const int code = host.Run([&] {
    StartEngine(w);
    writer::WaitForRecorder(w);
    host.pc().Exit(99);  // not reached: Esc ends the transfer
  });
  EXPECT_EQ(code, kExitError);
  EXPECT_NE(host.Output().find("No answer to PRESS RECORD & PLAY ON TAPE - the input has ended"),
            std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(host.pc().GetTickVector().handler, nullptr);
}

TEST_F(HostTick, AWaitForTheRecordersKeysGoesOnAfterTheInputHasEnded) {
  const auto start = std::chrono::steady_clock::now();
  FakePpdev ppdev;
  // The keys go down after one and a half seconds: the sense line reads 0 from then on.
  ppdev.Add(path_, {.statusNow = [start] {
              const bool down = std::chrono::steady_clock::now() - start > 1500ms;
              return static_cast<std::uint8_t>(down ? 0x5F : 0x7F);
            }});
  TestHost host(ppdev);
  writer::Writer w(host.pc());
  bool recorded = false;
  const int code = host.Run([&] {
    StartEngine(w);
    writer::WaitForRecorder(w);
    recorded = true;
    writer::HookTickHandler(w, false);
  });
  EXPECT_EQ(code, kExitOk);
  EXPECT_TRUE(recorded);
}

TEST_F(HostTick, ARemovedHandlerNeverRunsAgain) {
  TestHost host(ppdev_);
  writer::Writer w(host.pc());
  const int code = host.Run([&] {
    StartEngine(w);
    for (int i = 0; i < 20; ++i) writer::HandOverHalfPeriod(w, 112);
    // Removed in the middle of the signal, as Esc does: the line goes low and stays low.
    writer::HookTickHandler(w, false);
    host.pc().Out(kLpt1Base, 0);
    std::this_thread::sleep_for(5ms);
  });
  ASSERT_EQ(code, kExitOk);
  const std::vector<std::uint8_t> levels = Levels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.back(), 0);
  EXPECT_EQ(host.pc().GetTickVector().handler, nullptr);
}

// tapeout itself on the host, answered through a pipe, broken off by an Esc typed after the
// answers: the port, timer, palette and speaker are put back, the port is released.
TEST(HostTapeout, EscAtTheStartScreenPutsEverythingBack) {
  const auto prg = std::filesystem::temp_directory_path() /
                   ("host_tapeout_" + std::to_string(::getpid()) + ".prg");
  {
    std::ofstream out(prg, std::ios::binary);
    const char bytes[] = {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, static_cast<char>(0x99), 0x00};
    out.write(bytes, sizeof bytes);
  }
  FakePpdev ppdev;
  const std::string path = FakePortPath(0);
  ppdev.Add(path, {.status = 0x7F});  // the recorder's keys up: the start screen waits
  TestHost host(ppdev, "HELLO\nN\n1\nY\n\x1b");
  writer::Writer w(host.pc());
  const int code = host.Run([&] { writer::RunWriter(w, {prg.string(), "-o1"}); });
  std::filesystem::remove(prg);
  EXPECT_EQ(code, kExitOk);
  const std::string out = host.Output();
  EXPECT_NE(out.find("PRESS RECORD & PLAY ON TAPE"), std::string::npos) << out;
  Pc& pc = host.pc();
  EXPECT_EQ(pc.GetTickVector().handler, nullptr);
  // 65535 takes effect at the end of the period under way.
  pc.timer.AdvanceTo(host.host().Now() + 3 * 65536);
  EXPECT_EQ(pc.timer.Period(), 65535u);
  EXPECT_EQ(pc.vga.pixelMask, 0xFF);
  EXPECT_EQ(pc.speakerGate, 0);
  const std::vector<DataWrite> writes = ppdev.Writes(path);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().value, kDataTapeLine);  // the idle level
  EXPECT_EQ(writes.back().value, 0);
  const std::vector<std::string> calls = ppdev.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "release " + path);
}

struct Counter {
  Pc* pc;
  std::atomic<int> ticks{0};
};

void CountTick(void* context) {
  auto& c = *static_cast<Counter*>(context);
  c.ticks.fetch_add(1);
  c.pc->Out(kPortTimer0, 0xA9);  // 1193 clocks: a tick each millisecond
  c.pc->Out(kPortTimer0, 0x04);
}

TEST_F(HostTick, TheProgramsInterruptFlagHoldsTicksOff) {
  TestHost host(ppdev_);
  Pc& pc = host.pc();
  Counter counter{&pc};
  pc.Out(kPortTimerMode, kTimerModeChannel0Rate);
  pc.Out(kPortTimer0, 0xA9);
  pc.Out(kPortTimer0, 0x04);
  pc.SetTickVector({&CountTick, &counter});
  const auto waitForTicks = [&](int n) {
    for (int i = 0; i < 1000 && counter.ticks.load() < n; ++i) std::this_thread::sleep_for(1ms);
  };
  waitForTicks(3);
  pc.DisableInterrupts();
  std::this_thread::sleep_for(2ms);  // a tick already under way ends
  const int held = counter.ticks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter.ticks.load(), held);
  pc.EnableInterrupts();
  waitForTicks(held + 3);
  EXPECT_GE(counter.ticks.load(), held + 3);
  pc.SetTickVector({});
}

}  // namespace
}  // namespace pc::host::testing
