// The start screen that waits for the recorder and the single stop path of a load; the one pulse
// operation every consumer of the signal uses, NextPulse, is inline in reader.h.
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::string_view kStopped = "Stopped.";
constexpr std::string_view kNothingLoaded = "The signal ended before a program was read.";
// Beside "PRESS PLAY ON TAPE" while a sound card waits: it cannot see the recorder's keys.
constexpr std::string_view kSpaceStarts = " - then Space (Esc stops)";
constexpr int kPlayPromptColumn = 19;

bool IsManualCalibration(const Reader& r) {
  return r.settings.Param1 == "-M" || r.settings.Param2 == "-M";
}

}  // namespace

void SeeEscAndFlash(Reader& r) {
  if (common::EscPressed(r.console)) StopLoad(r);
  if (r.pulses.CurrentPulse != 0) common::FlashPalette(r.console);
}

void StopOnEsc(Reader& r, std::uint32_t flashAccesses) {
  r.pc.Refund(flashAccesses);
  StopLoad(r);
  if (flashAccesses != 0) common::FlashPalette(r.console);
}

bool PlayPending(Reader& r) {
  bool pending = true;
  if (r.source == SourceKind::PrinterPort) {
    pending = (r.pc.In(r.settings.LptStatusPort) & pc::kStatusSense) != 0;
  } else {
    // A file plays at once; a sound card once Space says the tape does.
    pending = SoundCardSource(r) && !r.soundCard.playing;
  }
  if (common::PollKey(r.console) == pc::kScanSpace) {
    pending = false;
    r.soundCard.playing = true;
  }
  return pending;
}

void WaitForPlay(Reader& r) {
  // From here on a load looks for Esc with every pulse and saves what it read when it stops: a
  // stop from outside is better taken there than by ending the process. The calibration screens
  // lose nothing by ending at once, and one before a load would only lead to the wait for Enter.
  if (!IsManualCalibration(r) && r.settings.Param1 != "-V") r.pc.TakeStops(true);
  common::SetCursor(r.console, 1, 1);
  common::TeletypeText(r.console, "PRESS PLAY ON TAPE\r\n");
  const bool live = SoundCardSource(r);
  r.soundCard.playing = false;
  if (live) common::WriteAt(r.console, kSpaceStarts, kPlayPromptColumn, 1);
  const pc::Pc::KeyWait wait(r.pc,
                             live ? pc::Pc::WaitEnd::KeyOnly : pc::Pc::WaitEnd::KeyOrRecorder);
  do {
    if (common::EscPressed(r.console)) {
      if (r.pc.escForEndedInput) {
        // Nobody could play the recorder or press a key: no load, no stop of the user's.
        common::CursorOn(r.console);
        common::SetBorderColour(r.console, 0);
        r.pc.Out(pc::kPortDacPixelMask, 0xFF);
        common::StopForEndedInput(r.console, "PRESS PLAY ON TAPE");
      }
      if (r.settings.Param1 == "-M") r.settings.Param1.clear();
      r.settings.Param2.clear();
      StopLoad(r);
    }
  } while (PlayPending(r));
  if (live) common::WriteAt(r.console, std::string(kSpaceStarts.size(), ' '), kPlayPromptColumn, 1);
  common::TeletypeText(r.console, "OK\r\n");
  // A recording's polarity is judged as the tape plays, unless an answer or an option gave it;
  // the screens that show the signal take it as the keys set it.
  if (live && !IsManualCalibration(r) && r.settings.Param1 != "-V") {
    FindPolarity(r, r.settings.polarity != Polarity::FromTape);
  }
  // What the sound input found for itself, where it found something to say: the channel that
  // carries the tape, a polarity it inverted.
  if (r.source == SourceKind::WavFile && !r.audio.note.empty()) {
    common::TeletypeText(r.console, "SIGNAL: " + r.audio.note + "\r\n");
  }
  common::TeletypeText(r.console, "SEARCHING\r\n");
}

void StopLoad(Reader& r) {
  if (IsManualCalibration(r)) return;
  common::CursorOn(r.console);
  if (!r.output.T64Collecting && !r.output.lookingOnward && !r.settings.InputEnded &&
      r.decoder.ReadIndex == 0) {
    common::SetTextMode(r.console, 3);
  }
  common::SetBorderColour(r.console, 0);
  r.pc.Out(pc::kPortDacPixelMask, 0xFF);
  ++r.console.StatusRow;
  SaveBlock(r);
  // A search the stop came in: what it passed over is shown like what any other search passed.
  EndUnreadWatch(r, false);
  ShowUnread(r);
  if (r.output.unreadShown) r.exitCode = pc::kExitError;
  // The end of a signal file stops a load too, and is no stop the user asked for.
  if (!r.settings.InputEnded) {
    common::WriteBelowScreen(r.console, kStopped);
  } else if (r.output.savesTried == 0 && r.soundCard.failure.empty()) {
    // A file that held no program (or none that could be read) gave the user nothing: a script
    // must not take that for a load. A save that failed has said so itself, and so does a sound
    // card that stopped (at the run's end).
    common::WriteBelowScreen(r.console, kNothingLoaded);
    r.exitCode = pc::kExitError;
  }
  common::ExitToDos(r.console, r.exitCode);
}

}  // namespace reader
