// The one pulse operation every consumer of the signal uses, the start screen that waits for the
// recorder, and the single stop path of a load.
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::string_view kStopped = "Stopped.";

bool IsManualCalibration(const Reader& r) {
  return r.settings.Param1 == "-M" || r.settings.Param2 == "-M";
}

}  // namespace

std::uint8_t NextPulse(Reader& r) {
  PulseStreamState& p = r.pulses;
  p.PreviousPulse = p.CurrentPulse;
  if (r.settings.speed == 0) r.settings.speed = 1;  // the decoder divides by it
  if (r.source == SourceKind::PrinterPort) {
    p.CurrentPulse = LptPulse(r);
    p.WidePulse = p.CurrentPulse;
  } else {
    p.CurrentPulse = FilePulse(r);  // which sets WidePulse
  }
  ShapePulse(r);
  if (common::EscPressed(r.console)) StopLoad(r);
  if (p.CurrentPulse != 0) common::FlashPalette(r.console);
  p.PulseLost = p.CurrentPulse == 0;
  return static_cast<std::uint8_t>(p.CurrentPulse & 0xFF);
}

bool PlayPending(Reader& r) {
  bool pending = true;
  if (r.source == SourceKind::PrinterPort) {
    pending = (r.pc.In(r.settings.LptStatusPort) & pc::kStatusSense) != 0;
  } else {
    pending = false;
  }
  if (common::PollKey(r.console) == pc::kScanSpace) pending = false;
  return pending;
}

void WaitForPlay(Reader& r) {
  // From here on a load looks for Esc with every pulse and saves what it read when it stops: a
  // stop from outside is better taken there than by ending the process. The calibration screens
  // lose nothing by ending at once, and one before a load would only lead to the wait for Enter.
  if (!IsManualCalibration(r) && r.settings.Param1 != "-V") r.pc.TakeStops(true);
  common::SetCursor(r.console, 1, 1);
  common::TeletypeText(r.console, "PRESS PLAY ON TAPE\r\n");
  do {
    if (common::EscPressed(r.console)) {
      if (r.settings.Param1 == "-M") r.settings.Param1.clear();
      r.settings.Param2.clear();
      StopLoad(r);
    }
  } while (PlayPending(r));
  common::TeletypeText(r.console, "OK\r\n");
  common::TeletypeText(r.console, "SEARCHING\r\n");
}

void StopLoad(Reader& r) {
  if (IsManualCalibration(r)) return;
  common::CursorOn(r.console);
  if (!r.output.T64Collecting && !r.settings.InputEnded && r.decoder.ReadIndex == 0) {
    common::SetTextMode(r.console, 3);
  }
  common::SetBorderColour(r.console, 0);
  r.pc.Out(pc::kPortDacPixelMask, 0xFF);
  ++r.console.StatusRow;
  SaveBlock(r);
  // The end of a signal file stops a load too, and is no stop the user asked for.
  if (!r.settings.InputEnded) common::WriteBelowScreen(r.console, kStopped);
  common::ExitToDos(r.console, r.exitCode);
}

}  // namespace reader
