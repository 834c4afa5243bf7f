#include "writer/progress_display.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace writer {

namespace {

constexpr int kProgressColumn = 1;
constexpr int kRemainingColumn = 14;
constexpr std::size_t kRemainingWidth = 6;  // wider than any count it shows

struct LabelText {
  std::string_view before;  // up to the copy number
  std::string_view after;   // behind the number of copies
  int copyColumn;
};

LabelText TextOf(BlockLabel label) {
  switch (label) {
    case BlockLabel::Header:
      return {"HEADER  /", "", 8};
    case BlockLabel::Program:
      return {"PROGRAM  /", ":", 9};
    case BlockLabel::Loader:
      break;
  }
  return {"LOADER CODE  /", "", 13};
}

}  // namespace

void ShowPause(Writer& w, const TapePause& pause) {
  for (std::uint16_t i = 0; i < pause.zeroCodes; ++i) ShowPulse(w);
}

void AnnounceCopy(Writer& w, BlockLabel label, int copies) {
  const LabelText text = TextOf(label);
  const int row = w.encoder.ProgressRow;
  common::WriteAt(w.console,
                  std::string(text.before) + std::to_string(copies) + std::string(text.after),
                  kProgressColumn, row);
  common::WriteNumberAt(w.console, static_cast<std::uint16_t>(w.encoder.CopyNumber),
                        text.copyColumn, row);
  ++w.encoder.CopyNumber;
}

// The count, then blanks over what a longer count left: one write per byte instead of a blank
// field and the number, with the same characters on the screen.
void ShowRemaining(Writer& w, std::size_t left) {
  std::array<char, kRemainingWidth> field;
  field.fill(' ');
  std::to_chars(field.data(), field.data() + field.size(), left);
  common::WriteAt(w.console, std::string_view(field.data(), field.size()), kRemainingColumn,
                  w.encoder.ProgressRow);
}

void ShowSinkReport(Writer& w, const SinkReport& report) {
  if (report.outcome == SinkReport::Outcome::None) return;
  w.encoder.ProgressRow += 2;
  common::gotoXY(w.console, 1, w.encoder.ProgressRow);
  if (report.outcome == SinkReport::Outcome::Undone) {
    common::writeLine(w.console, UndoneText(w, report));
    return;
  }
  if (report.outcome == SinkReport::Outcome::Interrupted) {
    common::writeLine(w.console, report.words.empty()
                                     ? "the sound was interrupted " + std::to_string(report.gaps) +
                                           " times; the recording may not load"
                                     : "the sound card stopped playing - " + report.words +
                                           "; the recording is not complete");
    common::Beep(w.console);
    return;
  }
  if (report.Failed()) {
    // A stop from outside has no failure of its own to tell, only what became of the file.
    if (report.code != pc::kDosOk) {
      ReportSinkFailure(w, report.code, report.words);
      ++w.encoder.ProgressRow;
    }
    common::writeLine(w.console, UndoneText(w, report));
    return;
  }
  common::writeText(w.console, "Saving " + w.settings.OutputFileName + " ");
  common::writeLine(w.console, "(" + std::to_string(report.size) + " bytes)");
}

}  // namespace writer
