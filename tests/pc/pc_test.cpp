/*
 * Drives the simulated PC through the calls a program makes (BIOS, DOS, ports, Idle) and checks
 * the result in screen memory, keyboard state, printer-port recorders and the clock. Tests build
 * their own SimPc, so no state carries over; the key buffer test uses a bare BiosDataArea. Time is
 * sim.now, in timer clocks. Port accesses move it, as do waits and explicit advances, so polling
 * loops can end and edge times can be checked to the clock.
 */
#include <gtest/gtest.h>

#include "pc/sim/sim_pc.h"

namespace {

using pc::sim::SimPc;

TEST(Teletype, CarriageReturnLineFeedBackspaceAndBell) {
  SimPc sim;
  sim.pc.BiosSetMode(3);
  // The backspace only moves the cursor left, so C overwrites B. Row() counts from 1 and cursorRow
  // from 0: D on Row(2) leaves cursorRow at 1.
  sim.pc.DosPrint("AB\bC\r\nD\a");
  EXPECT_EQ(sim.Row(1).substr(0, 2), "AC");
  EXPECT_EQ(sim.Row(2).substr(0, 2), "D ");
  EXPECT_EQ(sim.pc.vga.cursorColumn, 1);
  EXPECT_EQ(sim.pc.vga.cursorRow, 1);
  EXPECT_EQ(sim.bells, 1);
  // The transcript keeps the B that the screen lost, and leaves out the backspace, carriage return
  // and bell.
  EXPECT_EQ(sim.transcript, "ABC\nD");
}

TEST(Teletype, ScrollsAtTheBottomAndKeepsTheCellsAttribute) {
  SimPc sim;
  sim.pc.BiosSetMode(3);
  sim.pc.vga.colourText[1] = 0x1E;  // row 1, column 1: yellow on blue
  sim.pc.BiosSetCursorPosition(0, 0);
  sim.pc.BiosTeletype('X');
  EXPECT_EQ(sim.pc.vga.AttrAt(1, 1), 0x1E);
  // Column comes first, and both count from 0, so this is row 24. TOP lands there and LAST on row
  // 25; the scroll then moves each up by one.
  sim.pc.BiosSetCursorPosition(0, 23);
  sim.pc.DosPrint("TOP\r\n");
  sim.pc.DosPrint("LAST\r\n");  // the line feed on row 25 scrolls
  EXPECT_EQ(sim.Row(23).substr(0, 3), "TOP");
  EXPECT_EQ(sim.Row(24).substr(0, 4), "LAST");
  EXPECT_EQ(sim.Row(25).substr(0, 4), "    ");
  EXPECT_EQ(sim.pc.vga.cursorRow, 24);
  // Wrapping at the last column of the last row scrolls too.
  sim.pc.BiosSetCursorPosition(79, 24);
  sim.pc.BiosTeletype('Z');
  EXPECT_EQ(sim.Row(24)[79], 'Z');
  EXPECT_EQ(sim.pc.vga.cursorColumn, 0);
  EXPECT_EQ(sim.pc.vga.cursorRow, 24);
}

TEST(VideoModes, SetModeClearsAndReportsColumns) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t columns;
  };
  for (const Case c : {Case{0, 40}, Case{1, 40}, Case{2, 80}, Case{3, 80}, Case{7, 80}}) {
    SimPc sim;
    // Both text buffers are dirtied because mode 7 shows the mono one and the other modes the
    // colour one.
    sim.pc.vga.monoText[0] = 'Q';
    sim.pc.vga.colourText[0] = 'Q';
    sim.pc.BiosSetCursorPosition(5, 5);
    sim.pc.BiosSetMode(c.mode);
    // The int{} makes a failure print the mode as a number; a std::uint8_t would print as a
    // character.
    EXPECT_EQ(sim.pc.BiosReadMode().columns, c.columns) << int{c.mode};
    EXPECT_EQ(sim.pc.vga.CharAt(1, 1), 0x20) << int{c.mode};
    EXPECT_EQ(sim.pc.vga.AttrAt(1, 1), 0x07) << int{c.mode};
    EXPECT_EQ(sim.pc.BiosReadCursorPosition().row, 0) << int{c.mode};
  }
  SimPc sim;
  sim.pc.vga.graphics[100] = 9;
  sim.pc.vga.pixelMask = 0x07;
  sim.pc.BiosSetMode(0x13);
  EXPECT_EQ(sim.pc.vga.graphics[100], 0);
  EXPECT_EQ(sim.pc.vga.pixelMask, 0xFF);
  EXPECT_EQ(sim.pc.vga.dac[4].red, 42);  // the standard red
  EXPECT_EQ(sim.pc.vga.dac[252].red, 0);
}

TEST(InputStatus, BlankingEndsAndStartsAgainWithinAScanLine) {
  SimPc sim;
  // Wait while blanking, then while displaying: both loops end, within about one line.
  const auto start = sim.now;
  // Each read costs simulated time, which is what ends these loops. Leaving blanking first makes
  // the second loop stop at the start of a blanking, not somewhere inside one.
  while (sim.pc.In(pc::kPortInputStatus) & pc::kInputStatusBlanking) {
  }
  while (!(sim.pc.In(pc::kPortInputStatus) & pc::kInputStatusBlanking)) {
  }
  EXPECT_LT(sim.now - start, 80u);
  // Twelve lines take about 0.38 ms.
  const auto begin = sim.now;
  for (int i = 0; i < 12; ++i) {
    while (sim.pc.In(pc::kPortInputStatus) & pc::kInputStatusBlanking) {
    }
    while (!(sim.pc.In(pc::kPortInputStatus) & pc::kInputStatusBlanking)) {
    }
  }
  // The count begins at a blanking start, so twelve rounds are twelve whole lines, about 455
  // clocks; the tolerance is about one line.
  EXPECT_NEAR(static_cast<double>(sim.now - begin), 12 * 37.9, 40);
}

TEST(Keyboard, EventSetsPort60AndPressFillsTheBiosBuffer) {
  SimPc sim;
  sim.pc.KeyEvent(pc::kScanEnter, 13, true);
  EXPECT_EQ(sim.pc.In(pc::kPortKeyboardData), pc::kScanEnter);
  sim.pc.KeyEvent(pc::kScanEnter, 13, false);
  EXPECT_EQ(sim.pc.In(pc::kPortKeyboardData), pc::kScanEnter | pc::kScanReleaseBit);
  // The character is in the low byte and the scan code in the high one. The buffer is empty after
  // this one read, so the release changed the port but queued nothing.
  EXPECT_EQ(sim.pc.BiosReadKey(), 13 | (pc::kScanEnter << 8));
  EXPECT_FALSE(sim.pc.BiosPeekKey());
}

TEST(Keyboard, BufferKeepsFifteenKeysAndDropsTheRest) {
  pc::BiosDataArea bda;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(bda.PushKey(static_cast<std::uint16_t>(i)));
  // Equal head and tail mean empty, so one slot of the ring must stay free. The refused key must
  // not disturb the fifteen already held.
  EXPECT_FALSE(bda.PushKey(99));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(bda.PopKey(), i);
  EXPECT_TRUE(bda.KeyBufferEmpty());
  // Wrapped around: head := tail still empties it.
  bda.PushKey(1);
  bda.PushKey(2);
  bda.keyboardHead = bda.keyboardTail;
  EXPECT_FALSE(bda.PeekKey());
}

TEST(PrinterPorts, PresentPortsReachTheRecorderAbsentOnesFloat) {
  SimPc sim;
  sim.SetPrinterPorts({pc::kLpt2Base});
  sim.pc.Out(pc::kLpt2Base, pc::kDataTapeLine);
  sim.pc.Out(pc::kLpt2Base, 0);
  EXPECT_EQ(sim.Recorder(1).edges.size(), 2u);
  EXPECT_EQ(sim.pc.In(pc::kLpt2Base), 0);
  sim.Recorder(1).keysDown = true;
  // The sense bit is active low: it reads 0 while the recorder's keys are down.
  EXPECT_EQ(sim.pc.In(pc::kLpt2Base + 1) & (pc::kStatusSense | pc::kStatusTapeSignal), 0);
  sim.Recorder(1).keysDown = false;
  EXPECT_EQ(sim.pc.In(pc::kLpt2Base + 1) & pc::kStatusSense, pc::kStatusSense);

  sim.pc.Out(pc::kLpt1Base, pc::kDataTapeLine);
  EXPECT_TRUE(sim.Recorder(0).edges.empty());
  EXPECT_EQ(sim.pc.In(pc::kLpt1Base + 1), 0xFF);
  EXPECT_EQ(sim.pc.In(pc::kLpt3Base), 0xFF);
}

TEST(PrinterPorts, RecorderLogsDataEdgesWithTheirTimes) {
  SimPc sim;
  sim.pc.Out(pc::kLpt1Base, pc::kDataTapeLine | 0x01);
  const auto first = sim.now;
  sim.pc.Out(pc::kLpt1Base, pc::kDataTapeLine);  // bit 1 unchanged: no edge
  sim.Advance(500);
  sim.pc.Out(pc::kLpt1Base, 0);
  const auto& edges = sim.Recorder(0).edges;
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].level);
  EXPECT_EQ(edges[0].time, first);
  EXPECT_FALSE(edges[1].level);
  // An access is charged before it takes effect, so the unchanged write and the last write each
  // add their cost to the 500.
  EXPECT_EQ(edges[1].time - edges[0].time, 500u + 2 * sim.portAccessCost);
}

TEST(PrinterPorts, PlayedPulsesAreHighForTheirFirstHalf) {
  SimPc sim;
  sim.Recorder(0).PlayPulses({400, 600}, 1000);
  const auto signalAt = [&](pc::TimerClocks t) {
    // Stops one access short, so that the read itself lands exactly on t. The first pulse spans
    // 1000 to 1400 and falls at 1200; the second spans 1400 to 2000 and falls at 1700.
    sim.RunUntil(t - sim.portAccessCost);
    return (sim.pc.In(pc::kLpt1Base + 1) & pc::kStatusTapeSignal) != 0;
  };
  EXPECT_FALSE(signalAt(999));
  EXPECT_TRUE(signalAt(1000));
  EXPECT_TRUE(signalAt(1199));
  EXPECT_FALSE(signalAt(1200));
  EXPECT_TRUE(signalAt(1400));
  EXPECT_TRUE(signalAt(1699));
  EXPECT_FALSE(signalAt(1700));
  EXPECT_FALSE(signalAt(5000));  // after the train the line is silent
}

TEST(PrinterPorts, RecordedEdgesPlayBackOnAnotherPort) {
  SimPc sim;
  sim.SetPrinterPorts({pc::kLpt1Base, pc::kLpt2Base});
  // Edge times are relative to the start, so the level changes at 1100, 1300 and 1350. Unlike a
  // pulse train, the line then holds its last level.
  sim.Recorder(1).PlayEdges({{100, true}, {300, false}, {350, true}}, 1000);
  const auto signalAt = [&](pc::TimerClocks t) {
    sim.RunUntil(t - sim.portAccessCost);
    return (sim.pc.In(pc::kLpt2Base + 1) & pc::kStatusTapeSignal) != 0;
  };
  EXPECT_FALSE(signalAt(1099));
  EXPECT_TRUE(signalAt(1100));
  EXPECT_FALSE(signalAt(1300));
  EXPECT_FALSE(signalAt(1349));
  EXPECT_TRUE(signalAt(1350));
  EXPECT_TRUE(signalAt(9000));
}

TEST(BiosWait, LetsTheAskedTimePass) {
  SimPc sim;
  const auto start = sim.now;
  sim.pc.BiosWaitMicroseconds(65536);
  const pc::TimerClocks clocks = sim.now - start;
  const pc::TimerClocks asked = pc::TimerClocks{65536} * pc::kTimerInputClock / 1000000;
  EXPECT_GE(clocks, asked);
  EXPECT_LT(clocks, asked + 1200);
  // The wait is about 78,000 clocks, longer than the 65,536 of a power-on timer period, so at
  // least one tick falls within it.
  EXPECT_GE(sim.pc.bda.tickCounter, 1u);
}

TEST(SimPc, TimeLimitEndsARunawayLoop) {
  SimPc sim;
  sim.timeLimit = 100000;
  const int code = pc::RunProgram(sim.pc, [&] {
    for (;;) sim.pc.In(pc::kPortKeyboardData);
  });
  EXPECT_EQ(code, pc::sim::kExitTimeLimit);
}

TEST(SimPc, IdleDeliversOneQueuedEventAtATime) {
  SimPc sim;
  sim.TypeKey(pc::kScanUp);
  sim.pc.Idle();
  EXPECT_EQ(sim.pc.keyboard.lastScanCode, pc::kScanUp);
  // Empties the buffer of the press, as if the program had taken the key, before the release is
  // delivered.
  sim.pc.bda.keyboardHead = sim.pc.bda.keyboardTail;
  sim.pc.Idle();
  EXPECT_EQ(sim.pc.keyboard.lastScanCode, pc::kScanUp | pc::kScanReleaseBit);
}

TEST(SimPc, OutOfAnswersEndsTheRun) {
  SimPc sim;
  sim.Answer("ONE");
  std::string got;
  const int code = pc::RunProgram(sim.pc, [&] {
    got = sim.pc.ReadLine(255, {}).value_or("");
    // With no answer left, this call ends the run from inside the program; got was set before it
    // and can still be checked.
    sim.pc.ReadLine(255, {});
  });
  EXPECT_EQ(got, "ONE");
  EXPECT_EQ(code, pc::sim::kExitOutOfInput);
}

}  // namespace
