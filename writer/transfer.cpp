// The start screen every transfer opens with, and the one path by which every transfer ends
// (finished or broken off with Esc): it completes the file, puts the timer, port, palette and
// speaker back, and ends the program.
#include <string>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "pc/ports.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::uint8_t kTextMode = 3;
// Its DAC entry becomes black, and 252 AND 7 = 4 (red) shows while the pixel mask is flashed.
constexpr std::uint8_t kTransferBorder = 252;
constexpr std::uint16_t kRecorderSettleWait = 10;  // x 65536 us before the first pulse
constexpr int kFirstProgressRow = 4;

bool RecorderReady(Writer& w) {
  if (w.console.lastKeyCode == pc::kScanSpace) return true;
  if (w.settings.ManualStart) return false;
  return (w.pc.In(static_cast<std::uint16_t>(w.settings.LptBase + 1)) & pc::kStatusSense) == 0;
}

}  // namespace

void WaitForRecorder(Writer& w) {
  common::Console& console = w.console;
  common::SetTextMode(console, kTextMode);
  common::SetBorderColour(console, kTransferBorder);
  common::FlashPalette(console);
  common::CursorOff(console);
  common::writeLine(console, "PRESS RECORD & PLAY ON TAPE");
  if (!w.settings.ToFile) {
    for (;;) {
      if (common::EscPressed(console)) FinishTransfer(w);
      if (RecorderReady(w)) break;
      w.pc.Idle();
    }
  }
  common::writeLine(console, "OK");
  const char* verb = w.settings.MachineProfile == kProfilePet ? "WRITING " : "SAVING ";
  common::writeLine(console, verb + w.image.TapeName);
  w.encoder.ProgressRow = kFirstProgressRow;
  if (!w.settings.ToFile) common::BiosWait(console, kRecorderSettleWait);
}

void FinishTransfer(Writer& w) {
  common::Console& console = w.console;
  pc::Pc& pc = w.pc;
  bool failed = false;
  if (w.settings.ToFile) {
    for (int i = 0; i < common::kTrailerZeros; ++i) WritePulseCode(w, 0);
    CloseFileSink(w);
    failed = w.sink.writeError != pc::kDosOk;
  } else {
    HookTickHandler(w, false);
  }
  common::CursorOn(console);
  common::gotoXY(console, 1, w.encoder.ProgressRow + 1);
  if (!w.settings.ToFile) {
    // 65535, not 0: the tick rate is back to about 18.2 Hz with the channel left in mode 2.
    pc.Out(pc::kPortTimer0, 0xFF);
    pc.Out(pc::kPortTimer0, 0xFF);
    pc.Out(w.settings.LptBase, 0);
  }
  common::SetBorderColour(console, 0);
  pc.Out(pc::kPortDacPixelMask, 0xFF);
  pc.Out(pc::kPortSpeaker, 0);
  // After Esc the screen is cleared, but not over a failure message the user has to see.
  if (console.lastKeyCode == pc::kScanEsc && !failed) common::SetTextMode(console, kTextMode);
  pc.Exit(failed ? pc::kExitError : pc::kExitOk);
}

}  // namespace writer
