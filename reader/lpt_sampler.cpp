// The printer-port signal source: each cycle of the tape signal timed with the interval timer.
//
// The recorder's read head drives status bit 6 of the port: a Commodore pulse is one full cycle,
// the line high for one half and low for the other. A cycle is measured from one falling edge to
// the next. Channel 0 of the timer runs free in mode 2 over all 65536 counts (the standard tick),
// so the count latched at an edge, inverted, is a clock that rises by one per timer clock and
// wraps; two such readings apart give the cycle's length in timer clocks, modulo 65536.
//
// Lengths leave here in pulse units of 3.7 timer clocks, less an offset of 30 units, in 16 bits
// with every wrap of the arithmetic kept: a C64 short pulse (461 clocks) is 94. The offset makes
// a cycle of 111 to 114 clocks read 0, which the pulse stream treats as no pulse; anything
// shorter wraps to a large value (its low byte 226..255: no lost pulse, but a class the speed
// decides, too long at most speeds), and a cycle of 6554 clocks or more wraps in the
// multiplication (7000 clocks read 90). The wraps stay: a cycle that short or that long is damage
// on the tape, never a pulse the writer made, and a damaged stretch that reads as a plausible
// length is left to the decoder's parity and checksum tests, as it is when it comes from a file.
#include "common/console.h"
#include "pc/ports.h"
#include "reader/reader.h"

namespace reader {

namespace {

// How often one phase of a cycle polls the line before it gives up: a count, not a time, so the
// time-out lasts as long as that many port reads take on the machine at hand.
constexpr std::uint16_t kEdgePolls = 65535;
// Timer clocks to pulse units: times 10, divided by 37, less 30.
constexpr std::uint16_t kClocksScaleNumerator = 10;
constexpr std::uint16_t kClocksScaleDenominator = 37;
constexpr std::uint16_t kPulseOffset = 30;
// Scan-line blanking intervals one PacingWait lasts: about 0.38 ms on a VGA, close to the time a
// tape takes for one pulse, so a file plays on the calibration screen at about a tape's pace.
constexpr int kPacingBlanks = 12;

bool TapeSignal(pc::Pc& pc, std::uint16_t statusPort) {
  return (pc.In(statusPort) & pc::kStatusTapeSignal) != 0;
}

}  // namespace

void InitSampleTimer(Reader& r) {
  pc::Pc& pc = r.pc;
  pc.DisableInterrupts();
  pc.Out(pc::kPortTimerMode, pc::kTimerModeChannel0Rate);
  pc.Out(pc::kPortTimer0, 0);  // 0 means 65536: the tick keeps its standard rate
  pc.Out(pc::kPortTimer0, 0);
  pc.EnableInterrupts();
}

PulseUnits LptPulse(Reader& r) {
  pc::Pc& pc = r.pc;
  const std::uint16_t status = r.settings.LptStatusPort;
  pc.DisableInterrupts();

  std::uint16_t polls = kEdgePolls;
  while (!TapeSignal(pc, status)) {
    if (--polls == 0) {
      pc.EnableInterrupts();
      return 0;
    }
  }
  polls = kEdgePolls;
  for (;;) {
    // The keyboard read only paces the loop; its value is not wanted here.
    (void)pc.In(pc::kPortKeyboardData);
    if (!TapeSignal(pc, status)) break;
    if (--polls == 0) {
      pc.EnableInterrupts();
      return 0;
    }
  }

  pc.Out(pc::kPortTimerMode, pc::kTimerLatchChannel0);
  const std::uint8_t low = pc.In(pc::kPortTimer0);
  const std::uint8_t high = pc.In(pc::kPortTimer0);
  const auto now = static_cast<std::uint16_t>(~(low | (high << 8)));
  const auto clocks = static_cast<std::uint16_t>(now - r.sampler.LastEdgeTime);
  r.sampler.LastEdgeTime = now;
  const auto scaled = static_cast<std::uint16_t>(clocks * kClocksScaleNumerator);
  // Interrupts stay off: the decoder's work until the next pulse must not miss an edge.
  return static_cast<PulseUnits>(scaled / kClocksScaleDenominator - kPulseOffset);
}

void SpeakerEchoMode(Reader& r) {
  pc::Pc& pc = r.pc;
  pc.DosPrint("\r\n");
  pc.DosPrint("Press [Esc] to quit");
  pc.DosPrint("\r\n");
  pc.DisableInterrupts();
  const std::uint16_t status = r.settings.LptStatusPort;
  const pc::Pc::KeyWait wait(pc);
  do {
    // The speaker's data bit alone, the timer-2 gate off: the cone follows the line directly.
    pc.Out(pc::kPortSpeaker, TapeSignal(pc, status) ? pc::kSpeakerData : 0);
  } while (!common::EscPressed(r.console));
  pc.EnableInterrupts();
  pc.Out(pc::kPortSpeaker, 0);
  common::ExitToDos(r.console);
}

void BlankWait(Reader& r) {
  pc::Pc& pc = r.pc;
  while ((pc.In(pc::kPortInputStatus) & pc::kInputStatusBlanking) != 0) {
  }
  while ((pc.In(pc::kPortInputStatus) & pc::kInputStatusBlanking) == 0) {
  }
}

void PacingWait(Reader& r) {
  pc::Pc& pc = r.pc;
  pc.DisableInterrupts();
  // The twelve blanking starts BlankWait would poll for, worked out from the time and waited for
  // at once: the back end may sleep through them, where polling would keep a core busy.
  pc::TimerClocks until = pc.Now();
  for (int i = 0; i < kPacingBlanks; ++i) until = pc::BlankingStartAfter(until);
  pc.WaitUntil(until);
  pc.EnableInterrupts();
}

}  // namespace reader
