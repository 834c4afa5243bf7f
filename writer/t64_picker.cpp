// The T64 directory screen: the tape title, a heading, a rule, and one row per entry (number,
// name, file type byte, start and end address), at most 20 of them from row 5 on, with an arrow
// the cursor keys move. The rows go straight into video memory column by column; only the title,
// heading and rule go through the console at the cursor.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/text.h"
#include "pc/ports.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr int kListRows = 20;
constexpr int kFirstListRow = 5;
constexpr int kMessageRow = 25;  // below the last list row
constexpr int kArrowColumn = 11;
constexpr int kNumberColumn = 14;
constexpr int kNameColumn = 19;
constexpr int kFileTypeColumn = 39;
constexpr int kStartColumn = 44;
constexpr int kEndColumn = 51;
constexpr int kSnapshotColumn = 38;
constexpr int kFrameColumns[] = {17, 37, 42, 49};

constexpr std::string_view kArrow = "->";
constexpr std::string_view kNoArrow = "  ";

std::string Heading() {
  const std::string bar(1, common::kFrameVertical);
  return "             POS" + bar + "    FILE NAME      " + bar + " SA " + bar + "  LO  " + bar +
         "  HI";
}

std::string Rule() {
  const auto line = [](int n) { return std::string(n, common::kFrameHorizontal); };
  const std::string cross(1, common::kFrameCross);
  return std::string(12, ' ') + line(4) + cross + line(19) + cross + line(4) + cross + line(6) +
         cross + line(5) + "-";
}

std::string SnapshotColumns() {
  const std::string bar(1, common::kFrameVertical);
  return " -- " + bar + " ---- " + bar + " ---- ";
}

struct Picker {
  Writer& w;
  int count;
  int selected = 1;
  int top = 1;
  std::size_t messageLength = 0;

  int RowOf(int entry) const { return entry - top + kFirstListRow; }

  void DrawEntry(int entry) {
    common::Console& c = w.console;
    const int row = RowOf(entry);
    const T64EntryInfo info = ReadT64Entry(w, entry);
    if (entry < 10) {
      common::WriteAt(c, "0", kNumberColumn, row);
      common::WriteNumberAt(c, static_cast<std::uint16_t>(entry), kNumberColumn + 1, row);
    } else {
      common::WriteNumberAt(c, static_cast<std::uint16_t>(entry), kNumberColumn, row);
    }
    for (int column : kFrameColumns) {
      common::WriteAt(c, std::string_view(&common::kFrameVertical, 1), column, row);
    }
    common::WriteAt(c, info.name, kNameColumn, row);
    if (info.entryType == common::kT64EntrySnapshot) {
      common::WriteAt(c, SnapshotColumns(), kSnapshotColumn, row);
      return;
    }
    common::WriteAt(c, HexWord(info.fileType).substr(2), kFileTypeColumn, row);
    common::WriteAt(c, HexWord(info.start), kStartColumn, row);
    common::WriteAt(c, HexWord(info.end), kEndColumn, row);
  }

  void DrawList() {
    for (int entry = top; entry <= std::min(top + kListRows - 1, count); ++entry) DrawEntry(entry);
  }

  void DrawArrow(bool on) {
    common::WriteAt(w.console, on ? kArrow : kNoArrow, kArrowColumn, RowOf(selected));
  }

  void ShowMessage(const std::string& text) {
    common::WriteAt(w.console, text, 1, kMessageRow);
    messageLength = text.size();
  }

  void ClearMessage() {
    if (messageLength == 0) return;
    common::WriteAt(w.console, std::string(messageLength, ' '), 1, kMessageRow);
    messageLength = 0;
  }

  // Enter on the selected entry: true when it can be loaded. A snapshot is refused silently; an
  // entry whose bytes cannot be placed says why.
  bool Choose() {
    if (!ReadT64Entry(w, selected).Loadable()) return false;
    const std::string why = T64EntryRefusal(w, selected);
    if (why.empty()) return true;
    ShowMessage("Entry " + std::string(selected < 10 ? "0" : "") + std::to_string(selected) +
                " cannot be loaded: " + why);
    return false;
  }

  // --entry: the list as left with the arrow on that entry and Enter pressed; an entry that cannot
  // be loaded ends the run, since nobody is there to choose another.
  void Take(int entry) {
    selected = entry;
    top = std::max(1, entry - kListRows + 1);  // where moving down to it leaves the list
    DrawList();
    DrawArrow(true);
    if (!ReadT64Entry(w, selected).Loadable()) {
      RefuseOption(w, "--entry " + std::to_string(entry) + ": a memory snapshot, not a program");
    }
    const std::string why = T64EntryRefusal(w, selected);
    if (!why.empty()) {
      StopWithError(w, "Entry " + std::to_string(entry) + " cannot be loaded: " + why);
    }
  }

  void Run() {
    const pc::Pc::KeyWait wait(w.pc);
    DrawArrow(true);
    for (;;) {
      const std::optional<std::uint8_t> key = common::ReadPickerKey(w.console);
      ClearMessage();
      if (!key || *key >= 0x80) continue;
      DrawArrow(false);
      if (*key == pc::kScanUp) {
        if (selected > 1) --selected;
        if (selected == top - 1) --top;
      } else if (*key == pc::kScanDown) {
        if (selected < count) ++selected;
        if (selected == top + kListRows) top = std::min(top + 1, count);
      }
      if (count > kListRows) DrawList();
      DrawArrow(true);
      if (*key == pc::kScanEsc) {
        // The list waited for a choice that could not come: no entry was chosen by anyone.
        if (w.pc.escForEndedInput) common::StopForEndedInput(w.console, "the T64 list");
        common::SetTextMode(w.console, 3);
        w.pc.Exit(pc::kExitOk);
      }
      if (*key == pc::kScanEnter && Choose()) return;
    }
  }
};

}  // namespace

void T64Picker(Writer& w) {
  common::Console& c = w.console;
  Picker picker{w, OpenT64Image(w)};
  const std::optional<int> entry = w.settings.options.entry;
  if (entry && *entry > picker.count) {
    RefuseOption(w, "--entry " + std::to_string(*entry) + ": the image has " +
                        std::to_string(picker.count) + (picker.count == 1 ? " entry" : " entries"));
  }

  common::SetTextMode(c, 3);
  common::CursorOff(c);
  common::writeText(c, "     Title: ");
  // The title's bytes are shown as their glyphs, never acted on: a line end or backspace in a
  // title would otherwise move the heading and rule into the list rows.
  common::WriteAt(c, w.t64.header.Title(), common::cursorColumn(c), common::cursorRow(c));
  common::writeText(c, "\n\n");
  common::writeLine(c, Heading());
  common::writeLine(c, Rule());
  if (entry) {
    picker.Take(*entry);
  } else {
    picker.DrawList();
    picker.Run();
  }
  LoadT64Entry(w, picker.selected);
}

void ListT64Entries(Writer& w) {
  const int count = OpenT64Image(w);
  for (int entry = 1; entry <= count; ++entry) {
    const T64EntryInfo info = ReadT64Entry(w, entry);
    // Control bytes in a name would act on the lines as text: blanks, as the catalogue shows them.
    std::string name = info.name;
    for (char& ch : name) {
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    }
    std::string line = (entry < 10 ? " " : "") + std::to_string(entry) + "  " + name + "  ";
    if (info.Loadable()) {
      line +=
          HexWord(info.fileType).substr(2) + "  " + HexWord(info.start) + "  " + HexWord(info.end);
    } else {
      line += "--  ----  ----";
    }
    common::writeLine(w.console, line);
  }
  w.pc.Exit(pc::kExitOk);
}

std::string HexWord(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

}  // namespace writer
