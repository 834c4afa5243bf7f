// The start screen every transfer opens with, and the one path by which every transfer ends
// (finished or broken off with Esc): it completes the sink, puts the palette and speaker back, and
// ends the program.
#include <string>
#include <string_view>
#include <variant>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "pc/ports.h"
#include "writer/cbm_encoder.h"
#include "writer/progress_display.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::uint8_t kTextMode = 3;
// Its DAC entry becomes black, and 252 AND 7 = 4 (red) shows while the pixel mask is flashed.
constexpr std::uint8_t kTransferBorder = 252;
// The recorder's motor gets up to speed before the first pulse; a file needs no such wait.
constexpr TapePause kRecorderSettle = {common::BiosWaitSteps{10}, 0};
// The end of the tape: a file ends in a stretch without pulses; the printer port simply stops.
constexpr TapePause kTapeTrailer = {common::BiosWaitSteps{0}, common::kTrailerZeros};
constexpr int kFirstProgressRow = 4;
// Without the recorder's sense line only these two keys end the wait; the hint stands on the row
// "OK" takes afterwards, so the specified screen is the same once the wait is over.
constexpr std::string_view kManualStartHint = "Space starts, Esc stops";
constexpr std::string_view kStopped = "Stopped.";

}  // namespace

void WaitForRecorder(Writer& w) {
  common::Console& console = w.console;
  common::SetTextMode(console, kTextMode);
  common::SetBorderColour(console, kTransferBorder);
  common::FlashPalette(console);
  common::CursorOff(console);
  common::writeLine(console, "PRESS RECORD & PLAY ON TAPE");
  // The sound card cannot sense the recorder's keys either.
  const bool keysOnly = (w.settings.ManualStart && std::holds_alternative<PortSink>(w.sink)) ||
                        std::holds_alternative<SoundSink>(w.sink);
  const int hintRow = common::cursorRow(console);
  if (keysOnly) common::WriteAt(console, kManualStartHint, 1, hintRow);
  SinkAwaitRecorder(w);
  if (keysOnly) common::WriteAt(console, std::string(kManualStartHint.size(), ' '), 1, hintRow);
  common::writeLine(console, "OK");
  const char* verb = w.settings.MachineProfile == kProfilePet ? "WRITING " : "SAVING ";
  common::writeLine(console, verb + w.image.TapeName);
  w.encoder.ProgressRow = kFirstProgressRow;
  EmitPause(w, kRecorderSettle);
}

void FinishTransfer(Writer& w) {
  common::Console& console = w.console;
  pc::Pc& pc = w.pc;
  EmitPause(w, kTapeTrailer);
  const SinkReport report = SinkFinish(w);
  ShowSinkReport(w, report);
  common::CursorOn(console);
  common::gotoXY(console, 1, w.encoder.ProgressRow + 1);
  common::SetBorderColour(console, 0);
  pc.Out(pc::kPortDacPixelMask, 0xFF);
  pc.Out(pc::kPortSpeaker, 0);
  // The wait for the recorder ended with the input, not by the user's choice: nothing was sent.
  if (console.lastKeyCode == pc::kScanEsc && pc.escForEndedInput) {
    common::StopForEndedInput(console, "PRESS RECORD & PLAY ON TAPE");
  }
  // After Esc the screen is cleared, but not over a message the user has to see; the file that
  // holds the part sent is named again, since its Saving line went with the screen.
  if (console.lastKeyCode == pc::kScanEsc) {
    const bool cleared = !report.HasNews();
    if (cleared) common::SetTextMode(console, kTextMode);
    common::WriteBelowScreen(console, kStopped);
    if (cleared && report.outcome == SinkReport::Outcome::Saved) {
      common::WriteBelowScreen(console, w.settings.OutputFileName + " holds what was sent (" +
                                            std::to_string(report.size) + " bytes)");
    }
  }
  pc.Exit(report.Unsound() ? pc::kExitError : pc::kExitOk);
}

}  // namespace writer
