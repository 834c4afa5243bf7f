// The calibration screen: every incoming pulse as a dot on the 320x200 screen, 64 pulses to a
// row, its length across; four marks at one to four times the calibration speed stand at the
// decoder's class boundaries, so short, medium and long pulses show as three bands between them.
// The arrow keys move the marks until the bands sit between them.
#include <string>

#include "common/console.h"
#include "pc/ports.h"
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::uint8_t kGraphicsMode = 0x13;
constexpr std::uint8_t kTextMode = 3;
constexpr std::uint8_t kScreenBorder = 12;
constexpr std::uint8_t kDotColour = 7;
constexpr std::uint8_t kMarkColour = 4;
constexpr int kPulsesPerRow = 64;
constexpr int kMarks = 4;
// 199 rows of 64 pulses: the screen fills down to its second-last row, then starts again.
constexpr std::uint16_t kPulsesPerScreen = 12736;
constexpr std::uint8_t kHighestSpeed = 79;
constexpr std::uint8_t kLowestSteppedSpeed = 6;
// From "not set", the first arrow lands near a C64 tape's usual speed: left on 57, right on 59
// (the jump and the step up both apply in the same turn).
constexpr std::uint16_t kDoubledSpeedAfterLeft = 114;
constexpr std::uint16_t kDoubledSpeedAfterRight = 116;
constexpr std::uint8_t kNoKey = 0;

void PutPixel(pc::Pc& pc, int x, int y, std::uint8_t colour) {
  if (x < 0 || x >= pc::kGraphicsWidth || y < 0 || y >= pc::kGraphicsHeight) return;
  pc.vga.graphics[static_cast<std::size_t>(y * pc::kGraphicsWidth + x)] = colour;
}

void ClearGraphicsScreen(Reader& r) {
  common::SetTextMode(r.console, kGraphicsMode);
  common::SetBorderColour(r.console, kScreenBorder);
}

// While a printer-port line is silent, the rows would fill with time-outs: hold them until the
// line moves again or Esc is pressed.
void WaitForLineActivity(Reader& r) {
  const std::uint16_t status = r.settings.LptStatusPort;
  // Each read is compared with the one before, so no edge falls between two pairs unseen.
  std::uint8_t before = r.pc.In(status) & pc::kStatusTapeSignal;
  for (;;) {
    const bool esc = common::EscPressed(r.console);
    const std::uint8_t after = r.pc.In(status) & pc::kStatusTapeSignal;
    if (before != after || esc) return;
    before = after;
  }
}

// Below the picture, where the terminal has a row for it: the speed the marks stand at and the
// keys, which the screen itself does not tell.
void ShowCaption(Reader& r) {
  const ReaderSettings& s = r.settings;
  std::string caption = s.CalibrationSpeed > kCalibrationSpeedNotSet
                            ? "Speed " + std::to_string(s.CalibrationSpeed)
                            : std::string("Speed not set");
  caption += "   Left/Right: speed";
  if (r.source == SourceKind::WavFile) caption += "   keypad +/-: polarity";
  caption += "   Esc: end";
  r.pc.SetScreenCaption(caption);
}

}  // namespace

void CalibrationScreen(Reader& r) {
  ReaderSettings& s = r.settings;
  pc::Pc& pc = r.pc;
  auto doubledSpeed = static_cast<std::uint16_t>(2 * s.CalibrationSpeed);
  // Only Esc ends the screen.
  const pc::Pc::KeyWait wait(pc);

  common::SetTextMode(r.console, kTextMode);
  common::SetBorderColour(r.console, kScreenBorder);
  common::FlashPalette(r.console);
  WaitForPlay(r);
  ClearGraphicsScreen(r);

  s.speed = 1;
  while (!common::EscPressed(r.console) && PlayPending(r)) {
  }

  std::uint16_t pulseCount = 0xFFFF;  // the first turn counts 0
  std::uint8_t previousKey = kNoKey;
  std::uint8_t captionSpeed = 0;  // none shown yet
  for (;;) {
    ++pulseCount;
    const std::uint8_t length = NextPulse(r);
    if (r.source == SourceKind::PrinterPort && r.pulses.PulseLost) WaitForLineActivity(r);

    if (pulseCount == kPulsesPerScreen) pulseCount = 0;
    if (pulseCount == 0) ClearGraphicsScreen(r);
    const int row = pulseCount / kPulsesPerRow;
    if (r.pulses.CurrentPulse != 0 && row != 0) PutPixel(pc, length, row, kDotColour);

    s.CalibrationSpeed = static_cast<std::uint8_t>(doubledSpeed / 2);
    if (s.CalibrationSpeed != captionSpeed) ShowCaption(r);
    captionSpeed = s.CalibrationSpeed;
    if (s.CalibrationSpeed > kCalibrationSpeedNotSet) {
      for (int k = 1; k <= kMarks; ++k) PutPixel(pc, k * s.CalibrationSpeed, row, kMarkColour);
    }

    // A file plays at about a tape's pace; a sound card gives the tape's own.
    if (r.source != SourceKind::PrinterPort && !SoundCardSource(r)) PacingWait(r);

    // The raw code, release bit included: a key counts when pressed, and a key still held in
    // the next turn does not count again.
    const std::uint8_t key = pc.In(pc::kPortKeyboardData);
    pc.bda.keyboardHead = pc.bda.keyboardTail;
    const std::uint8_t speedNow = s.CalibrationSpeed;
    if (speedNow == kCalibrationSpeedNotSet && key == pc::kScanRight) {
      doubledSpeed = kDoubledSpeedAfterRight;
    }
    if (speedNow == kCalibrationSpeedNotSet && key == pc::kScanLeft) {
      doubledSpeed = kDoubledSpeedAfterLeft;
    }
    if (speedNow > kLowestSteppedSpeed && key == pc::kScanLeft && previousKey != pc::kScanLeft) {
      doubledSpeed -= 2;
    }
    if (speedNow < kHighestSpeed && key == pc::kScanRight && previousKey != pc::kScanRight) {
      doubledSpeed += 2;
    }
    if (!s.TapSource) {
      // Only a WAV file (or the sound card) reads PolarityMask; the printer port ignores it. A
      // choice made here stands for the load that follows.
      if (key == pc::kScanKeypadPlus) {
        s.PolarityMask = 0xFF;
        s.polarity = Polarity::NotInverted;
      }
      if (key == pc::kScanKeypadMinus) {
        s.PolarityMask = 0;
        s.polarity = Polarity::Inverted;
      }
    }
    previousKey = key;

    if (common::EscPressed(r.console)) break;
  }

  r.pc.SetScreenCaption({});
  common::SetTextMode(r.console, kTextMode);
  s.speed = s.CalibrationSpeed;
}

}  // namespace reader
