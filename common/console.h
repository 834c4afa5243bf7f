// The console helpers both programs use, in the program's variant where the two differ, and
// tapeout's console layer: text at the cursor into video memory, whole-line input with echo,
// cursor positioning, the current row and a read-one-key that gives 0 then the scan code for an
// extended key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/pc.h"

namespace common {

enum class ProgramVariant { Writer, Reader };

struct Console {
  Console(pc::Pc& pc, ProgramVariant variant) : pc(pc), variant(variant) {}

  pc::Pc& pc;
  ProgramVariant variant;
  // Writer: the geometry SetTextMode read from the BIOS.
  std::uint8_t columns = 80;
  std::uint16_t videoSegment = pc::kSegmentColourText;
  // Writer: the code PollKey read last (FinishTransfer clears the screen after Esc).
  std::uint8_t lastKeyCode = 0;
  // Reader: the 1-based row ReadCursorRow stored.
  std::uint8_t StatusRow = 1;
  // Writer console layer: the scan code still owed after readKey gave 0.
  std::optional<std::uint8_t> pendingScanCode;
};

void SetTextMode(Console& console, std::uint8_t mode);
void WriteAt(Console& console, std::string_view text, int column, int row);
void WriteNumberAt(Console& console, std::uint16_t number, int column, int row);
void CursorOff(Console& console);
void CursorOn(Console& console);
void SetDacColour(Console& console, std::uint8_t reg, std::uint8_t red, std::uint8_t green,
                  std::uint8_t blue);
void SetBorderColour(Console& console, std::uint8_t colour);
// The pixel mask's bits a flash inverts: the colour shown for every pixel changes at once.
inline constexpr std::uint8_t kPaletteFlash = 0xF8;

// Inline, as is PollKey: a file transfer flashes once per pulse and looks for Esc nearly as often.
inline void FlashPalette(Console& console) {
  const std::uint8_t mask = console.pc.In(pc::kPortDacPixelMask);
  console.pc.Out(pc::kPortDacPixelMask, mask ^ kPaletteFlash);
}
// Its two accesses already paid for (pc::Pc::Prepay).
inline constexpr std::uint32_t kFlashPaletteAccesses = 2;
[[gnu::always_inline]] inline void FlashPalettePaid(Console& console) {
  const std::uint8_t mask = console.pc.PaidIn(pc::kPortDacPixelMask);
  console.pc.PaidOut(pc::kPortDacPixelMask, mask ^ kPaletteFlash);
}
void Beep(Console& console);
// The BIOS wait service's unit as the programs use it: steps of 65,536 microseconds (CX = steps,
// DX = 0). A type of its own, so a count of steps never passes for microseconds.
struct BiosWaitSteps {
  std::uint16_t count = 0;
};
inline constexpr std::uint32_t kMicrosecondsPerWaitStep = 65536;
void BiosWait(Console& console, BiosWaitSteps steps);
// What PollKey makes of the value port 60h gave.
[[gnu::always_inline]] inline std::uint8_t KeyPolled(Console& console, std::uint8_t keyboardData) {
  const auto code = static_cast<std::uint8_t>(keyboardData & ~pc::kScanReleaseBit);
  console.pc.bda.keyboardHead = console.pc.bda.keyboardTail;
  if (console.variant == ProgramVariant::Writer) console.lastKeyCode = code;
  return code;
}
inline std::uint8_t PollKey(Console& console) {
  return KeyPolled(console, console.pc.In(pc::kPortKeyboardData));
}
inline bool EscPressed(Console& console) {
  return PollKey(console) == pc::kScanEsc;
}
// The same with its one access already paid for (pc::Pc::Prepay).
inline constexpr std::uint32_t kEscPressedAccesses = 1;
[[gnu::always_inline]] inline bool EscPressedPaid(Console& console) {
  return KeyPolled(console, console.pc.PaidIn(pc::kPortKeyboardData)) == pc::kScanEsc;
}
// Writer: 28 for Enter, 1 for Esc, the scan code at port 60h for an extended key, nothing else.
std::optional<std::uint8_t> ReadPickerKey(Console& console);
void SetCursor(Console& console, int column, int row);  // reader, 1-based
void ReadCursorRow(Console& console);                   // reader: StatusRow := row
void TeletypeText(Console& console, std::string_view text);
void TeletypeNumber(Console& console, std::uint16_t number);
[[noreturn]] void ExitToDos(Console& console, int code = pc::kExitOk);

// A line of this program's own on a screen whose rows are specified ("Stopped." after Esc): on the
// row below the last one in use, through the program's text path so a transcript shows it too.
// It never covers text and never scrolls the screen: below the last row it goes behind that row's
// text, when it fits there, and nowhere otherwise.
void WriteBelowScreen(Console& console, std::string_view text);

// Writer console layer. Text goes out at the cursor; '\n' ends a line (column 1 of the next row,
// scrolling at the bottom). Positions are 1-based.
void writeText(Console& console, std::string_view text);
void writeLine(Console& console, std::string_view text = {});
// Reads a whole line with echo on the same line, at most `maxLength` characters; Enter then
// takes the cursor to column 1 of the next row, as typing it does. Nothing when the input has
// ended.
std::optional<std::string> readLine(Console& console, std::size_t maxLength = 255);
void gotoXY(Console& console, int column, int row);
int cursorRow(const Console& console);
int cursorColumn(const Console& console);
// One key: its ASCII code, or 0 followed (at the next call) by the scan code of an extended key.
std::uint8_t readKey(Console& console);

// --- Questions, in either program -------------------------------------------------------------
//
// Every question goes through Ask: `prompt` at the cursor (through the program's own text path),
// then the answer. `given` is the answer a command-line option gave: it is shown as if typed and
// nothing is read. Otherwise a line is read; when the input has ended, so that no answer can come,
// the run ends with StopForEndedInput rather than taking the end for an empty answer.
std::string Ask(Console& console, std::string_view prompt,
                const std::optional<std::string>& given = std::nullopt,
                std::size_t maxLength = 255);
// "No answer to WHAT - the input has ended" on a line of its own, a beep, and exit code 1: a
// question or a wait that nothing could answer any more.
[[noreturn]] void StopForEndedInput(Console& console, std::string_view what);

}  // namespace common
