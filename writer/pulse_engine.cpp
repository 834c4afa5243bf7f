// The printer-port pulse engine: the tape signal on data line D1 of a printer port, timed by
// channel 0 of the interval timer.
//
// The timer runs in mode 2 and interrupts at every terminal count. At each tick the handler
// toggles the line (when the encoder enabled an edge) and loads the next half-period the encoder
// deposited; in mode 2 a count written now takes effect when the period in progress ends, so each
// deposited half-period shows on the line one edge later. The encoder and the handler share only
// NextHalfPeriod, TickSeen, EdgeEnable and StopAfterEdge, each written in a fixed order without
// locks: the encoder clears TickSeen, sets EdgeEnable, then stores the count; the handler toggles,
// reloads, sets TickSeen and, once draining, clears EdgeEnable.
//
// PortSink is the encoder's side of it: the handshake per half-period, the drain after each block
// pair, the BIOS waits between sections, the wait for the recorder, and the restore at the end.
#include <algorithm>
#include <string>

#include "common/console.h"
#include "common/text.h"
#include "pc/ports.h"
#include "writer/writer.h"

namespace writer {

namespace {

// The shortest period the handler loads: below it the handler itself could not keep up.
constexpr std::uint16_t kMinHalfPeriod = 50;

bool RecorderReady(Writer& w) {
  if (w.console.lastKeyCode == pc::kScanSpace) return true;
  if (w.settings.ManualStart) return false;
  return (w.pc.In(static_cast<std::uint16_t>(w.settings.LptBase + 1)) & pc::kStatusSense) == 0;
}

}  // namespace

void SelectPrinterPort(Writer& w, int n, bool manualStart) {
  if (manualStart) {
    w.settings.ManualStart = true;
    w.settings.AskLptPolarity = true;
  }
  const std::size_t index = static_cast<std::size_t>(n - 1);
  const std::uint16_t base = w.pc.bda.printerBase[index];
  if (pc::PrinterPortIndex(base)) {
    w.settings.LptBase = base;
    return;
  }
  common::writeLine(w.console);
  common::writeLine(w.console,
                    "Your computer doesn't appear to have an LPT" + std::to_string(n) + " port");
  const std::optional<std::string> given =
      w.settings.options.yes ? std::optional<std::string>("Y") : std::nullopt;
  if (!common::IsYes(common::Ask(w.console, "Continue (Y/N) ?", given))) w.pc.Exit(pc::kExitOk);
  const std::uint16_t standard = pc::kPrinterPortBases[index];
  // The standard address is worth trying only where the BIOS found a port at it under another
  // number; anywhere else nothing answers, and a transfer would play into nothing.
  const auto& listed = w.pc.bda.printerBase;
  if (std::find(listed.begin(), listed.end(), standard) == listed.end()) {
    StopWithError(
        w, "Nothing is connected at LPT" + std::to_string(n) + " - use another port, -OT or -OW");
  }
  w.settings.LptBase = standard;
}

void RefuseMissingPrinterPort(Writer& w) {
  StopWithError(w, "No printer port found - use -OT for a TAP file or -OW for a WAV file");
}

void InitPulseTimer(Writer& w) {
  pc::Pc& pc = w.pc;
  // The BIOS lists no printer port at all and none was named: there is nothing to drive.
  if (w.settings.LptBase == 0) RefuseMissingPrinterPort(w);
  pc.DisableInterrupts();
  pc.Out(pc::kPortTimerMode, pc::kTimerModeChannel0Rate);
  pc.Out(pc::kPortTimer0, 0);  // 0 means 65536: the standard 18.2 Hz tick
  pc.Out(pc::kPortTimer0, 0);
  pc.EnableInterrupts();
  pc.Out(w.settings.LptBase, w.settings.LptInverted ? 0 : pc::kDataTapeLine);
}

void HookTickHandler(Writer& w, bool install) {
  if (install) {
    w.engine.savedVector = w.pc.GetTickVector();
    w.pc.SetTickVector({&TickHandler, &w});
  } else {
    w.pc.SetTickVector(w.engine.savedVector);
  }
}

void TickHandler(void* context) {
  Writer& w = *static_cast<Writer*>(context);
  pc::Pc& pc = w.pc;
  PulseEngineState& e = w.engine;
  // Thousands of ticks a second would run the time of day ahead and into the midnight roll-over;
  // the clock stands still for the transfer instead.
  pc.bda.tickCounter &= ~std::uint32_t{0xFF};
  if (e.EdgeEnable.load()) {
    const bool wasEnabled = pc.InterruptsEnabled();
    pc.DisableInterrupts();
    const std::uint16_t data = w.settings.LptBase;
    pc.Out(data, pc.In(data) ^ pc::kDataTapeLine);
    if (w.settings.PcSpeakerEcho)
      pc.Out(pc::kPortSpeaker, pc.In(pc::kPortSpeaker) ^ pc::kSpeakerData);
    common::FlashPalette(w.console);
    if (wasEnabled) pc.EnableInterrupts();
  }
  if (e.NextHalfPeriod.load() < kMinHalfPeriod) e.NextHalfPeriod.store(kMinHalfPeriod);
  const std::uint16_t count = e.NextHalfPeriod.load();
  pc.Out(pc::kPortTimer0, static_cast<std::uint8_t>(count & 0xFF));
  pc.Out(pc::kPortTimer0, static_cast<std::uint8_t>(count >> 8));
  e.TickSeen.store(true);
  if (e.StopAfterEdge.load()) e.EdgeEnable.store(false);
}

void HandOverHalfPeriod(Writer& w, pc::TimerCount count) {
  PulseEngineState& e = w.engine;
  while (!e.TickSeen.load()) w.pc.Idle();
  e.TickSeen.store(false);
  e.EdgeEnable.store(true);
  e.NextHalfPeriod.store(count);
}

void DrainPulses(Writer& w) {
  PulseEngineState& e = w.engine;
  e.StopAfterEdge.store(true);
  while (e.EdgeEnable.load()) w.pc.Idle();
}

void PortSink::Pulse(Writer& w, PulseKind kind) {
  const auto& h = halves[KindIndex(kind)];
  HandOverHalfPeriod(w, h[0]);
  HandOverHalfPeriod(w, h[1]);
}

void PortSink::Pause(Writer& w, const TapePause& pause) {
  if (pause.wait.count != 0) common::BiosWait(w.console, pause.wait);
}

void PortSink::AwaitRecorder(Writer& w) {
  const pc::Pc::KeyWait wait(
      w.pc, w.settings.ManualStart ? pc::Pc::WaitEnd::KeyOnly : pc::Pc::WaitEnd::KeyOrRecorder);
  for (;;) {
    if (common::EscPressed(w.console)) FinishTransfer(w);
    if (RecorderReady(w)) break;
    w.pc.Idle();
  }
}

SinkReport PortSink::Finish(Writer& w) {
  pc::Pc& pc = w.pc;
  HookTickHandler(w, false);
  // 65535, not 0: the tick rate is back to about 18.2 Hz with the channel left in mode 2.
  pc.Out(pc::kPortTimer0, 0xFF);
  pc.Out(pc::kPortTimer0, 0xFF);
  pc.Out(w.settings.LptBase, 0);
  return {};
}

}  // namespace writer
