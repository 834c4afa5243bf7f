#include "pc/pc.h"

#include <algorithm>
#include <limits>

namespace pc {

namespace {

// Thrown only by Pc::Exit and caught only by RunProgram.
struct ProgramEnd {
  int code;
};

// A VGA text mode draws 900 dot clocks per scan line at 28.322 MHz, 720 of them visible, and 449
// lines per frame, 400 of them visible.
constexpr std::uint64_t kLineRate = 31469;  // Hz
// In InputStatusAt one scan line spans kTimerInputClock units of phase, and 720 of 900 dots is 4/5
// of that.
constexpr std::uint64_t kVisibleLinePhase = kTimerInputClock * 4 / 5;
constexpr std::uint64_t kLinesPerFrame = 449;
constexpr std::uint64_t kVisibleLines = 400;
constexpr std::uint64_t kRetraceFirstLine = 412;
constexpr std::uint64_t kRetraceLines = 2;

constexpr std::uint16_t kPrinterData = 0;
constexpr std::uint16_t kPrinterStatus = 1;
constexpr std::uint16_t kPrinterControl = 2;

constexpr std::uint8_t kTeletypeBell = 0x07;
constexpr std::uint8_t kTeletypeBackspace = 0x08;
constexpr std::uint8_t kTeletypeLineFeed = 0x0A;
constexpr std::uint8_t kTeletypeCarriageReturn = 0x0D;

// Scrolls the text screen of `columns` up by one row; the new bottom row is blank in `attribute`.
void ScrollUp(std::span<std::uint8_t> text, std::size_t columns, std::uint8_t attribute) {
  const std::size_t rowBytes = columns * 2;
  // Source and destination overlap; the forward copy is sound because the destination starts
  // before the source.
  std::copy(text.begin() + rowBytes, text.begin() + rowBytes * kTextRows, text.begin());
  for (std::size_t i = rowBytes * (kTextRows - 1); i < rowBytes * kTextRows; i += 2) {
    text[i] = 0x20;
    text[i + 1] = attribute;
  }
}

}  // namespace

std::uint8_t InputStatusAt(TimerClocks now) {
  const std::uint64_t scaled = now * kLineRate;
  // Multiplying before dividing keeps the position within the line as the remainder. The quotient
  // counts lines since time zero: after 861 of them the line is 861 - 449 = 412, where retrace
  // begins and blanking is also set, since 412 is past the 400 visible lines.
  const std::uint64_t line = (scaled / kTimerInputClock) % kLinesPerFrame;
  const std::uint64_t phase = scaled % kTimerInputClock;
  std::uint8_t status = 0;
  if (phase >= kVisibleLinePhase || line >= kVisibleLines) status |= kInputStatusBlanking;
  if (line >= kRetraceFirstLine && line < kRetraceFirstLine + kRetraceLines) {
    status |= kInputStatusRetrace;
  }
  return status;
}

TimerClocks BlankingStartAfter(TimerClocks from) {
  // The first clock at or after which the absolute scaled time reaches `scaled`.
  const auto clockAt = [](std::uint64_t scaled) { return (scaled + kLineRate - 1) / kLineRate; };
  TimerClocks t = from;
  if ((InputStatusAt(t) & kInputStatusBlanking) != 0) {
    std::uint64_t line = t * kLineRate / kTimerInputClock + 1;
    // In the vertical blanking the display comes back with the next frame's first line.
    if (line % kLinesPerFrame >= kVisibleLines) line = (line / kLinesPerFrame + 1) * kLinesPerFrame;
    t = clockAt(line * kTimerInputClock);
  }
  const std::uint64_t line = t * kLineRate / kTimerInputClock;
  return clockAt(line * kTimerInputClock + kVisibleLinePhase);
}

void Backend::WaitUntil(Pc& pc, TimerClocks until) {
  while (Now() < until) Idle(pc);
}

// A back end that keeps this default is told of accesses only rarely: the grant is 2147483647,
// unless a settling call ends it sooner.
std::uint32_t Backend::PortsAccessed(Pc& /*pc*/, std::uint32_t /*count*/) {
  return std::numeric_limits<std::uint32_t>::max() / 2;  // the sum with the pending ones fits
}

std::unique_ptr<PcmPlayback> Backend::OpenPcmPlayback(Pc& /*pc*/, const std::string& /*device*/,
                                                      PcmFormat /*format*/, std::string& why) {
  why = "this PC has no sound card";
  return nullptr;
}

std::unique_ptr<PcmCapture> Backend::OpenPcmCapture(Pc& /*pc*/, const std::string& /*device*/,
                                                    PcmFormat /*format*/,
                                                    PcmConversion /*conversion*/,
                                                    std::string& why) {
  why = "this PC has no sound card";
  return nullptr;
}

Pc::Pc(Backend& backend) : backend_(backend) {}

void Pc::ReportPortAccesses(std::uint32_t extra) {
  // The used part of the grant plus the access about to happen: with 10 granted, 7 left and
  // `extra` 1, the count is 3 + 1 = 4.
  const std::uint32_t count = portGrant_ - portCredit_ + extra;
  // With nothing pending the grant stays untouched, so repeated display calls cost no report.
  if (count == 0) return;
  // Cleared first: accesses made while the back end is busy with the report (a tick handler's)
  // are reported one by one.
  portGrant_ = 0;
  portCredit_ = 0;
  const std::uint32_t grant = backend_.PortsAccessed(*this, count);
  // Equal values mean nothing is pending. They also replace whatever nested accesses left behind
  // during the call.
  portGrant_ = grant;
  portCredit_ = grant;
}

// --- Ports ----------------------------------------------------------------------------------

bool Pc::PrinterPresent(int index) const {
  // Presence goes by address, not by BIOS slot: index 1 (278h) counts as present even if the BIOS
  // lists it first. `index` must be 0 to 2, as it is not checked.
  const std::uint16_t base = kPrinterPortBases[static_cast<std::size_t>(index)];
  return bda.printerBase[0] == base || bda.printerBase[1] == base || bda.printerBase[2] == base;
}

std::uint8_t Pc::PrinterIn(int index, std::uint16_t offset) {
  // A port the BIOS did not find is no hardware at all: the bus floats high.
  if (!PrinterPresent(index)) return 0xFF;
  switch (offset) {
    case kPrinterData:
      return printerPorts[index].data;
    case kPrinterStatus:
      return backend_.ReadPrinterStatus(*this, index);
    default:
      return printerPorts[index].control;
  }
}

void Pc::PrinterOut(int index, std::uint16_t offset, std::uint8_t value) {
  if (!PrinterPresent(index)) return;
  switch (offset) {
    case kPrinterData:
      printerPorts[index].data = value;
      // The register is stored first, so a back end that looks at printerPorts during this call
      // finds the new value.
      backend_.WritePrinterData(*this, index, value);
      break;
    case kPrinterControl:
      printerPorts[index].control = value;
      break;
    default:
      break;  // the status register is read-only
  }
}

void Pc::SpeakerOut(std::uint8_t value) {
  speakerGate = value;
  // A tick thread has to bypass Reported: the grant counters are plain members that belong to the
  // program's flow.
  if (OnTickThread()) {
    backend_.SpeakerWritten(*this, value);
  } else {
    Reported().SpeakerWritten(*this, value);
  }
}

std::uint8_t Pc::DeviceIn(std::uint16_t port) {
  const bool tickThread = OnTickThread();
  // Reported before the device is read, so the time used below already accounts for this access.
  if (!tickThread) ReportPortAccesses(1);
  switch (port) {
    case kPortTimer0: {
      const std::lock_guard lock(timerMutex_);
      return timer.ReadCounter(backend_.Now());
    }
    case kPortInputStatus:
      return InputStatusAt(backend_.Now());
    case kLpt1Base:
    case kLpt1Base + 1:
    case kLpt1Base + 2:
      return PrinterIn(0, port - kLpt1Base);
    case kLpt2Base:
    case kLpt2Base + 1:
    case kLpt2Base + 2:
      return PrinterIn(1, port - kLpt2Base);
    case kLpt3Base:
    case kLpt3Base + 1:
    case kLpt3Base + 2:
      return PrinterIn(2, port - kLpt3Base);
    default:
      return 0xFF;
  }
}

void Pc::DeviceOut(std::uint16_t port, std::uint8_t value) {
  const bool tickThread = OnTickThread();
  if (!tickThread) ReportPortAccesses(1);
  switch (port) {
    // A timer write may bring the next tick closer than the back end counted on.
    case kPortTimer0: {
      const std::lock_guard lock(timerMutex_);
      timer.WriteCounter(value, backend_.Now());
    }
      // The access was reported above, so nothing is pending and this only drops the grant; the
      // very next access is then reported and the back end can look at the new tick time.
      if (!tickThread) SettlePortAccesses();
      break;
    case kPortTimerMode: {
      const std::lock_guard lock(timerMutex_);
      timer.WriteMode(value, backend_.Now());
    }
      if (!tickThread) SettlePortAccesses();
      break;
    case kLpt1Base:
    case kLpt1Base + 1:
    case kLpt1Base + 2:
      PrinterOut(0, port - kLpt1Base, value);
      break;
    case kLpt2Base:
    case kLpt2Base + 1:
    case kLpt2Base + 2:
      PrinterOut(1, port - kLpt2Base, value);
      break;
    case kLpt3Base:
    case kLpt3Base + 1:
    case kLpt3Base + 2:
      PrinterOut(2, port - kLpt3Base, value);
      break;
    default:
      break;
  }
}

// --- BIOS video -----------------------------------------------------------------------------

void Pc::BiosSetMode(std::uint8_t mode) {
  // Has to come before SetMode, while the old screen contents are still there.
  Reported().BeforeModeSet(*this);
  vga.SetMode(mode);
  ScreenChanged();
}

VideoModeInfo Pc::BiosReadMode() const {
  return {vga.mode, vga.columns};
}

void Pc::BiosSetCursorShape(std::uint16_t shape) {
  vga.cursorShape = shape;
  ScreenChanged();
}

// The position is stored unchecked; BiosTeletype clamps it when it next writes.
void Pc::BiosSetCursorPosition(std::uint8_t column, std::uint8_t row) {
  vga.cursorColumn = column;
  vga.cursorRow = row;
  ScreenChanged();
}

CursorPosition Pc::BiosReadCursorPosition() const {
  return {vga.cursorColumn, vga.cursorRow};
}

void Pc::BiosTeletype(std::uint8_t ch) {
  const std::size_t columns = vga.columns;
  std::span<std::uint8_t> text = vga.ActiveText();
  // A cursor set outside the screen is taken back to its edge before anything is written.
  std::size_t column = std::min<std::size_t>(vga.cursorColumn, columns - 1);
  std::size_t row = std::min<std::size_t>(vga.cursorRow, kTextRows - 1);
  // Two bytes per cell, character then attribute: row 2, column 5 of 80 columns is at (160 + 5) *
  // 2 = 330. The captures are references, so the result follows later moves of `row` and `column`.
  const auto cell = [&] { return (row * columns + column) * 2; };
  const auto lineFeed = [&] {
    if (row + 1 < static_cast<std::size_t>(kTextRows)) {
      ++row;
    } else if (vga.TextMode()) {
      // On the last row the cursor row stays and the text moves instead. The blank row takes the
      // attribute of the cell at the cursor, which after a wrap is the one in column 0.
      ScrollUp(text, columns, text[cell() + 1]);
    }
  };
  switch (ch) {
    case kTeletypeBell:
      Bell();
      // Returns without storing the cursor, so a position outside the screen is not clamped by a
      // bell.
      return;
    case kTeletypeBackspace:
      if (column > 0) --column;
      break;
    case kTeletypeLineFeed:
      lineFeed();
      ConsoleText("\n");
      break;
    case kTeletypeCarriageReturn:
      column = 0;
      break;
    default:
      if (vga.TextMode()) text[cell()] = ch;  // the cell keeps its attribute
      ConsoleText(std::string_view(reinterpret_cast<const char*>(&ch), 1));
      // Writing in the last column wraps at once: in 80 columns, 79 becomes 80, then column 0 of
      // the next row. Unlike a line feed character, the wrap sends no newline to ConsoleText.
      if (++column == columns) {
        column = 0;
        lineFeed();
      }
      break;
  }
  vga.cursorColumn = static_cast<std::uint8_t>(column);
  vga.cursorRow = static_cast<std::uint8_t>(row);
  ScreenChanged();
}

void Pc::BiosSetOverscan(std::uint8_t colour) {
  vga.overscan = colour;
  ScreenChanged();
}

void Pc::BiosSetDacRegister(std::uint8_t reg, std::uint8_t red, std::uint8_t green,
                            std::uint8_t blue) {
  // The DAC keeps six bits per primary.
  vga.dac[reg] =
      DacColour{static_cast<std::uint8_t>(red & 0x3F), static_cast<std::uint8_t>(green & 0x3F),
                static_cast<std::uint8_t>(blue & 0x3F)};
  ScreenChanged();
}

// --- BIOS wait and keyboard -----------------------------------------------------------------

void Pc::BiosWaitMicroseconds(std::uint32_t microseconds) {
  const TimerClocks clocks = TimerClocks{microseconds} * kTimerInputClock / 1000000u;
  // Now settles pending accesses first, so the wait is measured from a time that includes them.
  // The loop ends only if the back end's Idle moves time on.
  const TimerClocks until = Now() + clocks;
  while (Now() < until) Idle();
}

std::optional<std::uint16_t> Pc::BiosPeekKey() {
  return bda.PeekKey();
}

std::uint16_t Pc::BiosReadKey() {
  for (;;) {
    // The buffer is tried before Idle, so a key already waiting is returned without time passing.
    if (const auto key = bda.PopKey()) return *key;
    Idle();
  }
}

void Pc::KeyEvent(std::uint8_t scanCode, std::uint8_t ascii, bool pressed) {
  // Bit 7 marks a release: scan code 1Eh reads as 1Eh when pressed and 9Eh when released. Only a
  // press enters the BIOS buffer, for example as 1E61h with ASCII 61h.
  keyboard.lastScanCode = static_cast<std::uint8_t>((scanCode & 0x7F) | (pressed ? 0 : 0x80));
  if (pressed) bda.PushKey(static_cast<std::uint16_t>(ascii | (scanCode << 8)));
}

// --- Interrupts -----------------------------------------------------------------------------

void Pc::DisableInterrupts() {
  if (OnTickThread()) {
    tickThreadInterrupts_ = false;
  } else {
    interruptsEnabled_ = false;
  }
}

void Pc::EnableInterrupts() {
  if (OnTickThread()) {
    tickThreadInterrupts_ = true;  // a tick thread's interrupt does not nest
    return;
  }
  interruptsEnabled_ = true;
  // The flag is already set here because DeliverTick's loop tests it. Inside a handler nothing is
  // delivered; that loop picks up the pending tick once the handler returns.
  if (tickPending_ && !inTickInterrupt_) DeliverTick();
}

bool Pc::InterruptsEnabled() const {
  return OnTickThread() ? tickThreadInterrupts_ : interruptsEnabled_.load();
}

void Pc::SetTickVector(TickVector vector) {
  tickVector_ = vector;
  // The vector is stored first, so a back end that calls GetTickVector from here gets the new one.
  Reported().TickVectorChanged(*this);
}

TimerClocks Pc::TickThreadNextTick() {
  const std::lock_guard lock(timerMutex_);
  return timer.PendingTerminalCount();
}

std::uint64_t Pc::TickThreadInterrupt(TickVector vector, TimerClocks now) {
  std::uint64_t passed = 0;
  {
    const std::lock_guard lock(timerMutex_);
    passed = timer.AdvanceTo(now);
  }
  // The lock is released by now, and must be: the handler may access the timer port, which takes
  // the same non-recursive mutex.
  if (passed == 0) return 0;
  struct OnThread {
    explicit OnThread(const Pc* pc) { tickThreadOf_ = pc; }
    ~OnThread() { tickThreadOf_ = nullptr; }
  } onThread(this);
  // One BIOS tick however many terminal counts passed: with `passed` at 3 the counter still rises
  // by one.
  if (++bda.tickCounter >= kTicksPerDay) {
    bda.tickCounter = 0;
    bda.midnightFlag = 1;
  }
  // Each interrupt starts with its own flag on, whatever the previous handler left.
  tickThreadInterrupts_ = true;
  if (vector.handler != nullptr) vector.handler(vector.context);
  return passed;
}

void Pc::TimerInterrupt() {
  if (!interruptsEnabled_ || inTickInterrupt_) {
    tickPending_ = true;  // the PIC holds one request; more are lost, as on the real machine
    return;
  }
  DeliverTick();
}

void Pc::DeliverTick() {
  do {
    // Cleared before the handler runs, so a request arriving meanwhile is kept and served by
    // another turn of the loop. If the handler leaves interrupts off, it stays pending until
    // EnableInterrupts.
    tickPending_ = false;
    if (++bda.tickCounter >= kTicksPerDay) {
      bda.tickCounter = 0;
      bda.midnightFlag = 1;
    }
    if (tickVector_.handler != nullptr) {
      struct InService {
        bool& flag;
        explicit InService(bool& f) : flag(f) { flag = true; }
        ~InService() { flag = false; }
      } inService(inTickInterrupt_);
      tickVector_.handler(tickVector_.context);
    }
  } while (tickPending_ && interruptsEnabled_);
}

// --- DOS and the end ------------------------------------------------------------------------

void Pc::DosPrint(std::string_view text) {
  for (const char ch : text) BiosTeletype(static_cast<std::uint8_t>(ch));
}

std::optional<std::string> Pc::ReadLine(std::size_t maxLength, const LineEcho& echo) {
  return Settled().ReadLine(*this, maxLength, echo);
}

void Pc::Exit(int code) {
  if (atExit_) code = std::exchange(atExit_, nullptr)(code);
  // A stop from outside ends with its own code, whatever end the program took for it.
  if (const int stop = stopCode_.load(); stop != 0) code = stop;
  throw ProgramEnd{Settled().BeforeExit(*this, code)};
}

int RunProgram(Pc& pc, const std::function<void()>& body) {
  try {
    body();
    // Needed on a normal return only, since Exit settles before it throws.
    pc.SettlePortAccesses();  // the back end's time is complete when the program is over
  } catch (const ProgramEnd& end) {
    return end.code;
  }
  return kExitOk;
}

// Matches base addresses exactly: 278h gives 1, while its status port 279h gives nothing.
std::optional<int> PrinterPortIndex(std::uint16_t base) {
  for (std::size_t i = 0; i < kPrinterPortBases.size(); ++i) {
    if (kPrinterPortBases[i] == base) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace pc
