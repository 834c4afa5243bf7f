// Stand-ins for the printer-port sampler, the calibration screen and the run loops, so tapeget
// links while those are built elsewhere; this file goes when they arrive.
#include "reader/reader.h"

namespace reader {

void InitSampleTimer(Reader& /*r*/) {}

void SpeakerEchoMode(Reader& r) {
  common::ExitToDos(r.console);
}

void BlankWait(Reader& /*r*/) {}

void PacingWait(Reader& /*r*/) {}

// Esc at once, the marks left where they started.
void CalibrationScreen(Reader& r) {
  r.settings.speed = r.settings.CalibrationSpeed;
}

namespace {

[[noreturn]] void LoadUntilStopped(Reader& r) {
  StartLoading(r);
  for (;;) NextPulse(r);
}

}  // namespace

void SingleFileLoop(Reader& r) {
  LoadUntilStopped(r);
}
void T64Loop(Reader& r) {
  LoadUntilStopped(r);
}
void RawLoop(Reader& r) {
  LoadUntilStopped(r);
}

}  // namespace reader
