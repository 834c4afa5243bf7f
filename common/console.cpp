#include "common/console.h"

#include <algorithm>
#include <array>

namespace common {

namespace {

constexpr std::uint8_t kPlainAttribute = 0x07;  // light grey on black
constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint16_t kCursorHidden = 0xFFFF;
constexpr std::uint16_t kCursorUnderline = 0x0607;
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kKeyEnter = 13;
constexpr std::uint8_t kKeyEsc = 27;
// Enhanced keyboards report the separate arrow and editing keys with this low byte instead of 0;
// the scan code is in the high byte either way.
constexpr std::uint8_t kExtendedPrefix = 0xE0;
constexpr std::uint8_t kReaderDarkRed = 16;
constexpr std::size_t kReaderColumns = 80;

bool IsWriter(const Console& console) {
  return console.variant == ProgramVariant::Writer;
}

// The writer's geometry as SetTextMode read it; the reader always assumes 80 x 25 at B800h.
std::size_t ColumnsOf(const Console& console) {
  // At least 1, because callers divide by the width and subtract 1 from it.
  return IsWriter(console) ? std::max<std::size_t>(console.columns, 1) : kReaderColumns;
}

std::span<std::uint8_t> TextOf(Console& console) {
  return console.pc.vga.TextMemory(IsWriter(console) ? console.videoSegment
                                                     : pc::kSegmentColourText);
}

// Moves rows 2 to 25 up by one and blanks the last. At 80 columns a row is 160 bytes: bytes 160 to
// 3999 go to 0, then 3840 to 3999 are cleared. The forward copy is sound although the ranges
// overlap, since the destination lies before the source. The cursor stays where it is, so callers
// adjust their own position.
void ScrollUp(Console& console) {
  const std::size_t rowBytes = ColumnsOf(console) * 2;
  auto text = TextOf(console);
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(rowBytes),
            text.begin() + static_cast<std::ptrdiff_t>(rowBytes * pc::kTextRows), text.begin());
  for (std::size_t i = rowBytes * (pc::kTextRows - 1); i < rowBytes * pc::kTextRows; i += 2) {
    text[i] = kBlank;
    text[i + 1] = kPlainAttribute;
  }
}

// Takes a 0-based cell index, two bytes per cell, and drops a cell beyond the memory. Unlike
// WriteAt it also resets the attribute, so earlier colours do not show through.
void PutCell(Console& console, std::size_t cell, std::uint8_t ch) {
  auto text = TextOf(console);
  if (cell * 2 + 1 >= text.size()) return;
  text[cell * 2] = ch;
  text[cell * 2 + 1] = kPlainAttribute;
}

// Column 1 of the row below the cursor, scrolling at the bottom; the transcript is not told.
void NextRow(Console& console) {
  const pc::CursorPosition cursor = console.pc.BiosReadCursorPosition();
  std::uint8_t row = cursor.row;
  if (row + 1 < pc::kTextRows) {
    ++row;
  } else {
    ScrollUp(console);
  }
  console.pc.BiosSetCursorPosition(0, row);
}

}  // namespace

// --- Helpers of both programs ---------------------------------------------------------------

void SetTextMode(Console& console, std::uint8_t mode) {
  console.pc.BiosSetMode(mode);
  if (IsWriter(console)) {
    // The mode is read back instead of trusting the requested number, so the geometry follows what
    // the BIOS reports; mode 7 keeps its text in the monochrome segment.
    const pc::VideoModeInfo info = console.pc.BiosReadMode();
    console.columns = info.columns;
    console.videoSegment = info.mode == 7 ? pc::kSegmentMonoText : pc::kSegmentColourText;
  }
}

// Stores characters only: attributes keep their colours and the cursor does not move. At 80
// columns, column 5 of row 2 is cell 84, byte 168. Text longer than the row runs on into the next
// one.
void WriteAt(Console& console, std::string_view text, int column, int row) {
  if (text.empty()) return;
  const auto columns = static_cast<std::int64_t>(ColumnsOf(console));
  auto memory = TextOf(console);
  const std::int64_t first = (static_cast<std::int64_t>(row) - 1) * columns + (column - 1);
  // Only what lies inside the video memory is written, whatever position a caller passes.
  const std::int64_t begin = std::max<std::int64_t>(first, 0);
  // Rounding up counts a final cell of which only the character byte exists: 5 bytes give 3 cells,
  // the last character at byte 4.
  const std::int64_t end = std::min(first + static_cast<std::int64_t>(text.size()),
                                    static_cast<std::int64_t>((memory.size() + 1) / 2));
  if (begin < end) {
    // Subtracting first keeps clipped text aligned: from column -1 of row 1, first is -2 and cell
    // 0 receives the third character.
    for (std::int64_t word = begin; word < end; ++word) {
      memory[static_cast<std::size_t>(word) * 2] =
          static_cast<std::uint8_t>(text[static_cast<std::size_t>(word - first)]);
    }
    // The written cells are contiguous, so every row from the first to the last has some.
    const std::int64_t lastRow = std::min<std::int64_t>((end - 1) / columns, pc::kTextRows - 1);
    for (std::int64_t r = begin / columns; r <= lastRow; ++r) console.pc.vga.rowWritten[r] = true;
  }
  console.pc.ScreenChanged();
}

void WriteNumberAt(Console& console, std::uint16_t number, int column, int row) {
  // Written once per byte of a block: the digits go on the stack, not into a string.
  std::array<char, 5> digits{};
  std::size_t first = digits.size();
  unsigned rest = number;
  do {
    digits[--first] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  WriteAt(console, std::string_view(digits.data() + first, digits.size() - first), column, row);
}

void CursorOff(Console& console) {
  console.pc.BiosSetCursorShape(kCursorHidden);
}
void CursorOn(Console& console) {
  console.pc.BiosSetCursorShape(kCursorUnderline);
}

void SetDacColour(Console& console, std::uint8_t reg, std::uint8_t red, std::uint8_t green,
                  std::uint8_t blue) {
  console.pc.BiosSetDacRegister(reg, red, green, blue);
}

// The colour number also serves as the DAC register being redefined. The writer makes that
// register black whatever the number; the reader makes it dark red unless the number is 0.
void SetBorderColour(Console& console, std::uint8_t colour) {
  console.pc.BiosSetOverscan(colour);
  if (IsWriter(console) || colour == 0) {
    SetDacColour(console, colour, 0, 0, 0);
  } else {
    SetDacColour(console, colour, kReaderDarkRed, 0, 0);
  }
}

void Beep(Console& console) {
  console.pc.BiosTeletype(kBell);
}

void BiosWait(Console& console, BiosWaitSteps steps) {
  // The product fits 32 bits even for the largest count, 65535; 5 steps are 327,680 microseconds.
  console.pc.BiosWaitMicroseconds(steps.count * kMicrosecondsPerWaitStep);
}

// Builds on readKey, where 0 announces an extended key. The code then comes from the keyboard
// port, so the copy readKey put in pendingScanCode must be cleared, or the next readKey would
// return it as a new key. Other keys give an empty result.
std::optional<std::uint8_t> ReadPickerKey(Console& console) {
  const std::uint8_t key = readKey(console);
  std::optional<std::uint8_t> code;
  if (key == kKeyEnter) {
    code = pc::kScanEnter;
  } else if (key == kKeyEsc) {
    code = pc::kScanEsc;
  } else if (key == 0) {
    code = console.pc.In(pc::kPortKeyboardData);
  }
  // Emptying the buffer drops the extended key's second byte, wherever it was waiting.
  console.pc.bda.keyboardHead = console.pc.bda.keyboardTail;
  console.pendingScanCode.reset();
  return code;
}

void SetCursor(Console& console, int column, int row) {
  console.pc.BiosSetCursorPosition(static_cast<std::uint8_t>(column - 1),
                                   static_cast<std::uint8_t>(row - 1));
}

void ReadCursorRow(Console& console) {
  console.StatusRow = static_cast<std::uint8_t>(console.pc.BiosReadCursorPosition().row + 1);
}

void TeletypeText(Console& console, std::string_view text) {
  for (const char ch : text) console.pc.BiosTeletype(static_cast<std::uint8_t>(ch));
}

void WriteBelowScreen(Console& console, std::string_view text) {
  const std::size_t columns = ColumnsOf(console);
  const auto memory = TextOf(console);
  // Columns in use on a row: up to its last cell that is neither blank nor empty.
  const auto used = [&](int row) {
    std::size_t n = columns;
    const std::size_t first = static_cast<std::size_t>(row - 1) * columns;
    while (n > 0) {
      const std::size_t cell = (first + n - 1) * 2;
      if (cell < memory.size() && memory[cell] != kBlank && memory[cell] != 0) break;
      --n;
    }
    return n;
  };
  int last = pc::kTextRows;
  while (last > 0 && used(last) == 0) --last;
  // On an empty screen last is 0, which makes this row 1.
  int row = last + 1;
  std::size_t column = 1;
  if (last == pc::kTextRows) {
    constexpr std::size_t kGap = 2;
    row = last;
    // With 69 columns used, an 8-character text starts at column 72 and ends at 79; with 70 used
    // it would reach column 80 and is left out.
    column = used(last) + kGap + 1;
    // The last column is left free: a character there would take the cursor down and scroll.
    if (column + text.size() > columns) return;
  }
  // A line end only where it cannot scroll.
  const bool lineEnd = row < pc::kTextRows;
  if (IsWriter(console)) {
    gotoXY(console, static_cast<int>(column), row);
    writeText(console, text);
    if (lineEnd) writeText(console, "\n");
  } else {
    SetCursor(console, static_cast<int>(column), row);
    TeletypeText(console, text);
    // Teletype output needs both characters, as a line feed alone keeps the column; writeText
    // treats a newline as both.
    if (lineEnd) TeletypeText(console, "\r\n");
  }
}

void TeletypeNumber(Console& console, std::uint16_t number) {
  TeletypeText(console, std::to_string(number));
}

void ExitToDos(Console& console, int code) {
  // Keys still waiting are dropped and the held-key flags cleared, so neither is left over for
  // whatever reads the keyboard next.
  console.pc.bda.keyboardHead = console.pc.bda.keyboardTail;
  console.pc.bda.keyboardFlags &= static_cast<std::uint8_t>(~pc::kKeyboardFlagsHeldMask);
  console.pc.Exit(code);
}

// --- The writer's console layer -------------------------------------------------------------

void writeText(Console& console, std::string_view text) {
  if (text.empty()) return;
  console.pc.ConsoleText(text);

  const std::size_t columns = ColumnsOf(console);
  const pc::CursorPosition cursor = console.pc.BiosReadCursorPosition();
  // A cursor outside the text area is pulled back to the nearest cell before cell numbers are
  // computed from it.
  std::size_t column = std::min<std::size_t>(cursor.column, columns - 1);
  std::size_t row = std::min<std::size_t>(cursor.row, pc::kTextRows - 1);
  const auto newLine = [&] {
    column = 0;
    if (row + 1 < static_cast<std::size_t>(pc::kTextRows)) {
      ++row;
    } else {
      ScrollUp(console);
    }
  };
  for (const char ch : text) {
    if (ch == '\n') {
      newLine();
      continue;
    }
    PutCell(console, row * columns + column, static_cast<std::uint8_t>(ch));
    // The wrap happens as soon as the last column is filled, not at the next character. A text
    // ending exactly there already has the cursor on the next row, so a newline after it leaves an
    // empty row, and in the bottom row it scrolls.
    if (++column == columns) newLine();
  }
  console.pc.BiosSetCursorPosition(static_cast<std::uint8_t>(column),
                                   static_cast<std::uint8_t>(row));
}

void writeLine(Console& console, std::string_view text) {
  writeText(console, text);
  writeText(console, "\n");
}

std::optional<std::string> readLine(Console& console, std::size_t maxLength) {
  const std::size_t columns = ColumnsOf(console);
  const std::size_t screenCells = columns * pc::kTextRows;
  const pc::CursorPosition cursor = console.pc.BiosReadCursorPosition();
  std::size_t start = std::min<std::size_t>(cursor.row, pc::kTextRows - 1) * columns +
                      std::min<std::size_t>(cursor.column, columns - 1);
  std::size_t drawn = 0;
  const auto draw = [&](std::string_view typed) {
    // An answer running past the bottom scrolls the screen, prompt and all, as typing would.
    while (start + typed.size() >= screenCells && start >= columns) {
      ScrollUp(console);
      start -= columns;
    }
    const std::size_t cells = std::max(typed.size(), drawn);
    for (std::size_t i = 0; i < cells && start + i < screenCells; ++i) {
      PutCell(console, start + i, i < typed.size() ? static_cast<std::uint8_t>(typed[i]) : kBlank);
    }
    drawn = typed.size();
    const std::size_t end = std::min(start + typed.size(), screenCells - 1);
    console.pc.BiosSetCursorPosition(static_cast<std::uint8_t>(end % columns),
                                     static_cast<std::uint8_t>(end / columns));
  };
  std::optional<std::string> line = console.pc.ReadLine(maxLength, draw);
  if (!line) return std::nullopt;
  draw(*line);
  // Enter ends the answer's line as it does when typed: the cursor goes to the start of the next
  // row, so the line end a dialogue prints after an answer leaves an empty line. The back end's
  // transcript has already ended the line with the answer.
  NextRow(console);
  return line;
}

void gotoXY(Console& console, int column, int row) {
  console.pc.BiosSetCursorPosition(static_cast<std::uint8_t>(column - 1),
                                   static_cast<std::uint8_t>(row - 1));
}

int cursorRow(const Console& console) {
  return console.pc.BiosReadCursorPosition().row + 1;
}

int cursorColumn(const Console& console) {
  return console.pc.BiosReadCursorPosition().column + 1;
}

// An up arrow arrives as 4800h or 48E0h: this call returns 0 and stores 48h, and the next returns
// 48h without asking the BIOS. A caller that gets 0 must call again, or the scan code passes for
// the next key's ASCII code.
std::uint8_t readKey(Console& console) {
  if (console.pendingScanCode) {
    const std::uint8_t scan = *console.pendingScanCode;
    console.pendingScanCode.reset();
    return scan;
  }
  const std::uint16_t key = console.pc.BiosReadKey();
  const auto ascii = static_cast<std::uint8_t>(key & 0xFF);
  if (ascii == 0 || ascii == kExtendedPrefix) {
    console.pendingScanCode = static_cast<std::uint8_t>(key >> 8);
    return 0;
  }
  return ascii;
}

// --- Questions ------------------------------------------------------------------------------

namespace {

// Text at the cursor through the program's own path: the writer's console layer, the reader's
// standard output.
void Show(Console& console, std::string_view text) {
  if (IsWriter(console)) {
    writeText(console, text);
  } else {
    console.pc.DosPrint(text);
  }
}

void EndShownLine(Console& console) {
  Show(console, IsWriter(console) ? "\n" : "\r\n");
}

}  // namespace

std::string Ask(Console& console, std::string_view prompt, const std::optional<std::string>& given,
                std::size_t maxLength) {
  Show(console, prompt);
  if (given) {
    // As a typed answer shows: on the prompt's line, which it then ends.
    Show(console, *given);
    EndShownLine(console);
    return *given;
  }
  std::optional<std::string> line = readLine(console, maxLength);
  if (!line) StopForEndedInput(console, prompt);
  return *std::move(line);
}

void StopForEndedInput(Console& console, std::string_view what) {
  const std::size_t first = what.find_first_not_of(' ');
  what = first == std::string_view::npos ? std::string_view() : what.substr(first);
  what = what.substr(0, what.find_last_not_of(' ') + 1);
  // The line the question or wait stands on is ended, and the message stands apart from it.
  EndShownLine(console);
  EndShownLine(console);
  Show(console, "No answer to " + std::string(what) + " - the input has ended");
  EndShownLine(console);
  Beep(console);
  if (IsWriter(console)) console.pc.Exit(pc::kExitError);
  ExitToDos(console, pc::kExitError);
}

}  // namespace common
