/*
 * Drives the console helpers on a simulated PC and checks what they leave in its video memory, VGA
 * registers, BIOS data, clock and transcript. A test builds a SimPc, puts a Console for the Writer
 * or the Reader program on top, feeds keys or calls helpers, and then reads the simulated hardware
 * directly. Where the two programs behave differently, the variant given to the Console decides
 * the expected result. Screen positions are given as column, then row, both counted from 1, while
 * the video arrays are indexed from 0.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include "pc/sim/sim_pc.h"

namespace {

using common::Console;
using common::ProgramVariant;
using pc::sim::SimPc;

TEST(PollKey, AfterAReleaseGivesTheScanCodeAndEmptiesTheBuffer) {
  for (const auto variant : {ProgramVariant::Writer, ProgramVariant::Reader}) {
    SimPc sim;
    Console console(sim.pc, variant);
    sim.pc.KeyEvent(pc::kScanEsc, 27, true);
    // The key is already up again here, so EscPressed has to find the press in the keyboard buffer
    // and not in the key's present state.
    sim.pc.KeyEvent(pc::kScanEsc, 27, false);
    EXPECT_TRUE(common::EscPressed(console));
    EXPECT_TRUE(sim.pc.bda.KeyBufferEmpty());
    // Only the Writer records the scan code of the key; in the Reader the field stays 0.
    EXPECT_EQ(console.lastKeyCode, variant == ProgramVariant::Writer ? pc::kScanEsc : 0);
  }
}

TEST(ReadPickerKey, MapsEnterEscAndExtendedKeys) {
  struct Case {
    const char* label;
    std::uint8_t scan;
    std::uint8_t ascii;
    // No value means that the key is no picker key. It is still taken out of the buffer, as the
    // check below holds for each row.
    std::optional<std::uint8_t> code;
  };
  // Extended keys arrive with ASCII 0, or 0xE0 for the grey cursor keys, and both forms must be
  // recognised by their scan code.
  const Case cases[] = {
      {"enter", pc::kScanEnter, 13, pc::kScanEnter},
      {"esc", pc::kScanEsc, 27, pc::kScanEsc},
      {"arrow down", pc::kScanDown, 0, pc::kScanDown},
      {"grey arrow up", pc::kScanUp, 0xE0, pc::kScanUp},
      {"letter", 0x1E, 'a', std::nullopt},
  };
  for (const Case& c : cases) {
    SimPc sim;
    Console console(sim.pc, ProgramVariant::Writer);
    sim.TypeKey(c.scan, c.ascii);
    EXPECT_EQ(common::ReadPickerKey(console), c.code) << c.label;
    EXPECT_TRUE(sim.pc.bda.KeyBufferEmpty()) << c.label;
    // The extended key's second byte is gone: the next read waits for the next key.
    sim.TypeKey(pc::kScanEnter, 13);
    EXPECT_EQ(common::readKey(console), 13) << c.label;
  }
}

TEST(SetBorderColour, SetsOverscanAndTheDacPerProgram) {
  struct Case {
    ProgramVariant variant;
    std::uint8_t colour;
    pc::DacColour dac;
  };
  // The overscan register takes the colour number in both programs. The DAC entry of that number
  // differs: for 12 the Reader sets a dark red of 16, while in the Writer it reads black.
  const Case cases[] = {{ProgramVariant::Writer, 0, {0, 0, 0}},
                        {ProgramVariant::Writer, 12, {0, 0, 0}},
                        {ProgramVariant::Reader, 0, {0, 0, 0}},
                        {ProgramVariant::Reader, 12, {16, 0, 0}}};
  for (const Case& c : cases) {
    SimPc sim;
    Console console(sim.pc, c.variant);
    common::SetBorderColour(console, c.colour);
    const std::string label =
        std::to_string(static_cast<int>(c.variant)) + "/" + std::to_string(c.colour);
    EXPECT_EQ(sim.pc.vga.overscan, c.colour) << label;
    const pc::DacColour got = sim.pc.vga.dac[c.colour];
    EXPECT_EQ(got.red, c.dac.red) << label;
    EXPECT_EQ(got.green, c.dac.green) << label;
    EXPECT_EQ(got.blue, c.dac.blue) << label;
  }
}

// The VGA ANDs each colour number with this mask, so 0x07 turns colour 12 into 4 and 0xFF changes
// nothing. Two calls must restore the normal picture.
TEST(FlashPalette, TogglesThePixelMaskBetweenFFAnd07) {
  SimPc sim;
  Console console(sim.pc, ProgramVariant::Reader);
  common::FlashPalette(console);
  EXPECT_EQ(sim.pc.vga.pixelMask, 0x07);
  common::FlashPalette(console);
  EXPECT_EQ(sim.pc.vga.pixelMask, 0xFF);
}

TEST(WriteAt, PlacesByTheReportedColumnsInTheWriterAndBy80InTheReader) {
  SimPc sim;
  Console writer(sim.pc, ProgramVariant::Writer);
  common::SetTextMode(writer, 1);
  ASSERT_EQ(writer.columns, 40);
  // A cell is a character byte followed by its attribute byte. Column 3 of row 2 on a 40-column
  // screen is cell 40 + 2, and its attribute is preset so that an overwrite would show.
  sim.pc.vga.colourText[(40 + 2) * 2 + 1] = 0x4F;
  common::WriteAt(writer, "HI", 3, 2);
  EXPECT_EQ(sim.pc.vga.colourText[(40 + 2) * 2], 'H');
  EXPECT_EQ(sim.pc.vga.colourText[(40 + 3) * 2], 'I');
  EXPECT_EQ(sim.pc.vga.colourText[(40 + 2) * 2 + 1], 0x4F);  // attributes untouched
  EXPECT_TRUE(sim.pc.vga.rowWritten[1]);

  Console reader(sim.pc, ProgramVariant::Reader);
  // The machine is still in the 40-column mode, yet the Reader counts 80 cells to a row. The five
  // digits of 65535 thus fill cells 80 + 2 to 80 + 6.
  common::WriteNumberAt(reader, 65535, 3, 2);
  EXPECT_EQ(sim.pc.vga.colourText[(80 + 2) * 2], '6');
  EXPECT_EQ(sim.pc.vga.colourText[(80 + 6) * 2], '5');

  // Mode 7 text lives at B000h.
  common::SetTextMode(writer, 7);
  common::WriteAt(writer, "M", 1, 1);
  EXPECT_EQ(sim.pc.vga.monoText[0], 'M');
  // Positions past the end of video memory are dropped, not written out of bounds.
  common::WriteAt(writer, "XYZ", 80, 250);
  // Column -5 of row 1 works out as six cells before the start of video memory, which tries the
  // lower bound too.
  common::WriteAt(writer, "XYZ", -5, 1);
}

TEST(ReaderHelpers, CursorTeletypeAndExitToDos) {
  SimPc sim;
  Console console(sim.pc, ProgramVariant::Reader);
  common::SetCursor(console, 10, 7);
  common::TeletypeText(console, "N=");
  common::TeletypeNumber(console, 802);
  EXPECT_EQ(sim.Row(7).substr(9, 5), "N=802");
  // The row is stored in StatusRow; the teletype output moved the cursor along row 7 without
  // leaving it.
  common::ReadCursorRow(console);
  EXPECT_EQ(console.StatusRow, 7);
  // With all flags set, the result 0xE0 shows that ExitToDos clears the low five bits and keeps
  // the upper three. The key typed next gives it a buffer to empty.
  sim.pc.bda.keyboardFlags = 0xFF;
  sim.pc.KeyEvent(0x1E, 'a', true);
  const int code = pc::RunProgram(sim.pc, [&] { common::ExitToDos(console); });
  EXPECT_EQ(code, pc::kExitOk);
  EXPECT_EQ(sim.pc.bda.keyboardFlags, 0xE0);
  EXPECT_TRUE(sim.pc.bda.KeyBufferEmpty());
}

TEST(ConsoleLayer, WriteTextGoesToVideoMemoryAndTheTranscript) {
  SimPc sim;
  Console console(sim.pc, ProgramVariant::Writer);
  common::SetTextMode(console, 3);
  // Unlike WriteAt, writeText sets the attribute as well, so this preset value must give way to
  // 0x07.
  sim.pc.vga.colourText[1] = 0x1F;
  common::writeText(console, "AB\nC");
  EXPECT_EQ(sim.Row(1).substr(0, 2), "AB");
  EXPECT_EQ(sim.pc.vga.AttrAt(1, 1), 0x07);
  EXPECT_EQ(sim.Row(2).substr(0, 1), "C");
  EXPECT_EQ(common::cursorRow(console), 2);
  EXPECT_EQ(common::cursorColumn(console), 2);
  EXPECT_EQ(sim.transcript, "AB\nC");
  common::gotoXY(console, 1, 25);
  common::writeLine(console, "BOTTOM");  // the line end scrolls
  EXPECT_EQ(sim.Row(24).substr(0, 6), "BOTTOM");
  EXPECT_EQ(common::cursorRow(console), 25);
}

TEST(ConsoleLayer, ReadLineEchoesOnTheSameLineAndEndsItWithEnter) {
  SimPc sim;
  Console console(sim.pc, ProgramVariant::Writer);
  common::SetTextMode(console, 3);
  sim.Answer("HELLO");
  common::writeText(console, "SAVE AS ? ");
  EXPECT_EQ(common::readLine(console), "HELLO");
  EXPECT_EQ(sim.Row(1).substr(0, 16), "SAVE AS ? HELLO ");
  // Enter takes the cursor to the next line, so a dialogue's line end leaves an empty line.
  EXPECT_EQ(common::cursorRow(console), 2);
  EXPECT_EQ(common::cursorColumn(console), 1);
  common::writeLine(console);
  common::writeLine(console, "NEXT");
  EXPECT_EQ(sim.Row(2).substr(0, 4), "    ");
  EXPECT_EQ(sim.Row(3).substr(0, 4), "NEXT");
  // Of the two line ends after HELLO, the first comes from Enter and the second from the empty
  // writeLine.
  EXPECT_EQ(sim.transcript, "SAVE AS ? HELLO\n\nNEXT\n");
}

TEST(ConsoleLayer, ReadLineEchoErasesWhatAShorterTextLeaves) {
  // A back end that echoes as the user types and deletes.
  struct Typist : SimPc {
    // Each echo passes the whole line as it now stands, not just the new characters. Going from
    // ABCDEF to AB must therefore blank four cells.
    std::optional<std::string> ReadLine(pc::Pc&, std::size_t, const pc::LineEcho& echo) override {
      echo("ABCDEF");
      echo("AB");
      return "AB";
    }
  } sim;
  Console console(sim.pc, ProgramVariant::Writer);
  common::writeText(console, "> ");
  EXPECT_EQ(common::readLine(console), "AB");
  EXPECT_EQ(sim.Row(1).substr(0, 8), "> AB    ");
  EXPECT_EQ(common::cursorRow(console), 2);
}

TEST(ConsoleLayer, ReadKeyGivesZeroThenTheScanCodeOfAnExtendedKey) {
  SimPc sim;
  Console console(sim.pc, ProgramVariant::Writer);
  sim.TypeKey(pc::kScanLeft, 0);
  // The letter is already waiting when the arrow is read, so the arrow's scan code has to come out
  // ahead of it.
  sim.TypeKey(0x1E, 'a');
  EXPECT_EQ(common::readKey(console), 0);
  EXPECT_EQ(common::readKey(console), pc::kScanLeft);
  EXPECT_EQ(common::readKey(console), 'a');
}

// An added line never covers specified text and never scrolls it away, in either program.
TEST(WriteBelowScreen, TakesTheRowBelowTheLastInUseOrTheRoomBehindIt) {
  struct Case {
    const char* label;
    int lastRow;           // the last row holding text; 0: an empty screen
    std::size_t lastText;  // characters on it
    int row;               // where the line goes; 0: nowhere
    int column;
  } cases[] = {
      {"empty screen", 0, 0, 1, 1},
      {"below the last row in use", 7, 10, 8, 1},
      {"the bottom row is free", 24, 10, 25, 1},
      {"full screen: behind the last row's text", 25, 60, 25, 63},
      {"full screen without room", 25, 72, 0, 0},
  };
  for (const auto variant : {ProgramVariant::Writer, ProgramVariant::Reader}) {
    // Behind a full screen's last text the line starts after two blanks: 60 characters put it at
    // column 63. After 72 it would start at 75 and need column 82, so it is dropped.
    for (const Case& c : cases) {
      SimPc sim;
      Console console(sim.pc, variant);
      common::SetTextMode(console, 3);
      for (int row = 1; row <= c.lastRow; ++row) {
        // Only the last row in use gets the length under test; the rows above hold five characters
        // each.
        common::WriteAt(console, std::string(row == c.lastRow ? c.lastText : 5, 'x'), 1, row);
      }
      const std::string before = sim.Row(1);
      common::WriteBelowScreen(console, "Stopped.");
      EXPECT_EQ(sim.Row(1), c.row == 1 ? "Stopped." + std::string(72, ' ') : before) << c.label;
      if (c.row != 0) {
        EXPECT_EQ(sim.Row(c.row).substr(static_cast<std::size_t>(c.column - 1), 8), "Stopped.")
            << c.label;
        EXPECT_NE(sim.transcript.find("Stopped."), std::string::npos) << c.label;
      } else {
        // A line that finds no room is left out of the transcript too.
        EXPECT_EQ(sim.transcript.find("Stopped."), std::string::npos) << c.label;
      }
    }
  }
}

TEST(BiosWaitHelper, WaitsNTimes65536Microseconds) {
  SimPc sim;
  Console console(sim.pc, ProgramVariant::Writer);
  const auto start = sim.now;
  common::BiosWait(console, common::BiosWaitSteps{3});
  // The simulated clock counts timer input clocks, so 3 * 65536 = 196608 microseconds are
  // converted, multiplying first to keep the integer division exact enough. The upper bound allows
  // about a millisecond more.
  const pc::TimerClocks asked = pc::TimerClocks{3 * 65536} * pc::kTimerInputClock / 1000000;
  EXPECT_GE(sim.now - start, asked);
  EXPECT_LT(sim.now - start, asked + 1200);
}

TEST(CursorHelpers, OffAndOn) {
  SimPc sim;
  Console console(sim.pc, ProgramVariant::Reader);
  common::CursorOff(console);
  EXPECT_TRUE(sim.pc.vga.CursorHidden());
  common::CursorOn(console);
  // The shape holds the first and last scan line, 6 and 7: the usual underline cursor.
  EXPECT_EQ(sim.pc.vga.cursorShape, 0x0607);
}

}  // namespace
