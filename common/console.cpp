#include "common/console.h"

namespace common {

void SetTextMode(Console&, std::uint8_t) {}
void WriteAt(Console&, std::string_view, int, int) {}
void WriteNumberAt(Console&, std::uint16_t, int, int) {}
void CursorOff(Console&) {}
void CursorOn(Console&) {}
void SetDacColour(Console&, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {}
void SetBorderColour(Console&, std::uint8_t) {}
void FlashPalette(Console&) {}
void Beep(Console&) {}
void BiosWait(Console&, std::uint16_t) {}
std::uint8_t PollKey(Console&) { return 0; }
bool EscPressed(Console&) { return false; }
std::optional<std::uint8_t> ReadPickerKey(Console&) { return std::nullopt; }
void SetCursor(Console&, int, int) {}
void ReadCursorRow(Console&) {}
void TeletypeText(Console&, std::string_view) {}
void TeletypeNumber(Console&, std::uint16_t) {}
void ExitToDos(Console& console, int code) { console.pc.Exit(code); }
void writeText(Console& console, std::string_view text) { console.pc.ConsoleText(text); }
void writeLine(Console& console, std::string_view text) {
  writeText(console, text);
  writeText(console, "\n");
}
std::string readLine(Console& console, std::size_t maxLength) {
  return console.pc.ReadLine(maxLength, [](std::string_view) {});
}
void gotoXY(Console&, int, int) {}
int cursorRow(const Console&) { return 1; }
int cursorColumn(const Console&) { return 1; }
std::uint8_t readKey(Console&) { return 0; }

}  // namespace common
