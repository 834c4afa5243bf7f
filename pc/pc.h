// The stand-in PC: the one surface through which the programs reach ports, video, BIOS, DOS files
// and the end of the program. The logic above it reads like code for the original machine; a back
// end (simulated for tests, host for users) supplies time, keys, lines of input and signals.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pc/devices.h"
#include "pc/dos_files.h"
#include "pc/pcm.h"
#include "pc/ports.h"

namespace pc {

class Pc;

// Shows the line typed so far; the console layer draws it where the answer stands.
using LineEcho = std::function<void(std::string_view typed)>;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual TimerClocks Now() = 0;
  // Lets time pass while a program polls and waits: delivers due timer ticks and input events.
  virtual void Idle(Pc& pc) = 0;
  // The port accesses since the back end last heard of them: `count` of them, the last one about
  // to take effect. Gives how many further accesses may pass unheard; the one after those is
  // reported, with them, before it takes effect. The Pc reports what is pending before any other
  // call into the back end (and before anything that reads the time). Each call but the display
  // ones (text, bell, screen) ends the grant, so a back end whose time moved or whose next event
  // came closer hears of the next access.
  virtual std::uint32_t PortsAccessed(Pc& /*pc*/, std::uint32_t /*count*/);
  // One answer line, without its line end, at most `maxLength` characters; `echo` shows the
  // characters as they are typed. The back end's own transcript shows the answer and ends its
  // line (the console layer then leaves the caller's line end out of the transcript). Nothing
  // when the input ended before a line began: no answer can come any more.
  virtual std::optional<std::string> ReadLine(Pc& pc, std::size_t maxLength,
                                              const LineEcho& echo) = 0;
  // Lets time pass until `until` while the program has nothing else to do; a back end may sleep
  // meanwhile. The default idles.
  virtual void WaitUntil(Pc& pc, TimerClocks until);
  // Printer port `index` (0..2 for the bases 378h, 278h, 3BCh): status register and data writes.
  virtual std::uint8_t ReadPrinterStatus(Pc& pc, int index) = 0;
  virtual void WritePrinterData(Pc& /*pc*/, int /*index*/, std::uint8_t /*value*/) {}
  // Text as it goes out at the cursor (prompts, messages, teletype, DOS standard output).
  virtual void ConsoleText(std::string_view /*text*/) {}
  virtual void Bell() {}
  // The screen changed; a back end with a display may redraw (at its own rate).
  virtual void ScreenChanged(Pc& /*pc*/) {}
  // A video mode is about to be set, which clears the screen: what it shows is seen for the last
  // time (a transcript that holds back rows that change often writes them out now).
  virtual void BeforeModeSet(Pc& /*pc*/) {}
  // The speaker gate (port 61h) took a new value. Called from whichever flow wrote it, the tick
  // thread included.
  virtual void SpeakerWritten(Pc& /*pc*/, std::uint8_t /*value*/) {}
  // The user timer tick vector was set. A back end that runs ticks on a thread of its own starts
  // or stops it here; once this returns, a handler that was replaced does not run any more.
  virtual void TickVectorChanged(Pc& /*pc*/) {}
  // The sound card's PCM device named `device` (an ALSA name on the host), for playback or capture
  // in `format` (a capture as `conversion` allows); nothing when there is none or it cannot work
  // in that format, and then `why` says why in the host's words.
  virtual std::unique_ptr<PcmPlayback> OpenPcmPlayback(Pc& pc, const std::string& device,
                                                       PcmFormat format, std::string& why);
  virtual std::unique_ptr<PcmCapture> OpenPcmCapture(Pc& pc, const std::string& device,
                                                     PcmFormat format, PcmConversion conversion,
                                                     std::string& why);
  // The program is about to end with `code`: restore the terminal, show the last screen. Gives
  // the code the program ends with: `code`, or a failure the back end alone saw (a printer-port
  // transfer whose timing it could not keep).
  virtual int BeforeExit(Pc& /*pc*/, int code) { return code; }
};

// The user timer tick vector (interrupt 1Ch): a plain function and the data it works on.
struct TickVector {
  void (*handler)(void* context) = nullptr;
  void* context = nullptr;
};

struct VideoModeInfo {
  std::uint8_t mode;
  std::uint8_t columns;
};

struct CursorPosition {
  std::uint8_t column;  // 0-based, as the BIOS gives it
  std::uint8_t row;
};

// Exit codes: 0 done or stopped by the user's choice, 1 an error message, 2 an unusable command
// line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

class Pc {
 public:
  explicit Pc(Backend& backend);
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // I/O ports. The plain registers a transfer touches per pulse (the pixel mask, the keyboard
  // data, the speaker gate) are served here, inline; every other port goes to the devices.
  std::uint8_t In(std::uint16_t port) {
    switch (port) {
      case kPortDacPixelMask:
        CountPortAccess();
        return vga.pixelMask;
      case kPortKeyboardData:
        NoteKeyboardRead();
        CountPortAccess();
        return KeyboardData();
      case kPortSpeaker:
        CountPortAccess();
        return speakerGate;
      default:
        return DeviceIn(port);
    }
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    switch (port) {
      case kPortDacPixelMask:
        CountPortAccess();
        vga.pixelMask = value;
        return;
      case kPortSpeaker:
        CountPortAccess();
        SpeakerWrite(value);
        return;
      default:
        DeviceOut(port, value);
        return;
    }
  }
  // A run of accesses to the plain registers paid for at once: true when the back end's grant
  // still covers `count` more, which are then taken from it, and the caller makes them with
  // PaidIn and PaidOut (and gives back with Refund those it then does not make); false leaves the
  // grant as it was, for accesses made one by one (always on a tick thread, whose accesses are
  // not the program's). The back end hears of them as of any other.
  bool Prepay(std::uint32_t count) {
    if (OnTickThread() || portCredit_ < count) return false;
    portCredit_ -= count;
    return true;
  }
  void Refund(std::uint32_t count) { portCredit_ += count; }
  // In and Out on the plain registers, less the count. Always inline: the port is a constant
  // where they are used, and the switch goes with it.
  [[gnu::always_inline]] std::uint8_t PaidIn(std::uint16_t port) {
    switch (port) {
      case kPortDacPixelMask:
        return vga.pixelMask;
      case kPortKeyboardData:
        NoteKeyboardRead();
        return KeyboardData();
      case kPortSpeaker:
        return speakerGate;
      default:
        Refund(1);
        return In(port);
    }
  }
  [[gnu::always_inline]] void PaidOut(std::uint16_t port, std::uint8_t value) {
    switch (port) {
      case kPortDacPixelMask:
        vga.pixelMask = value;
        return;
      case kPortSpeaker:
        SpeakerWrite(value);
        return;
      default:
        Refund(1);
        Out(port, value);
        return;
    }
  }
  // A stop asked for from outside the program (on the host: SIGINT, SIGTERM or SIGHUP). It is
  // taken only while the program says it can end cleanly the way Esc ends it (TakeStops): from then
  // on the keyboard port reads Esc, and whatever end the program reaches has `exitCode`. False
  // when it is not taken, also for a second stop: the back end then ends the process itself. Safe
  // in a signal handler.
  bool RequestStop(int exitCode) {
    if (!stopsTaken_.load()) return false;
    int none = 0;
    return stopCode_.compare_exchange_strong(none, exitCode);
  }
  void TakeStops(bool take) { stopsTaken_.store(take); }
  bool StopRequested() const { return stopCode_.load(std::memory_order_relaxed) != 0; }

  // Reports the port accesses the back end has not heard of yet and ends its grant. For a back
  // end that is driven from outside the program as well (a test moving simulated time).
  void SettlePortAccesses() {
    ReportPortAccesses(0);
    portGrant_ = 0;
    portCredit_ = 0;
  }

  // BIOS video services (interrupt 10h).
  void BiosSetMode(std::uint8_t mode);  // clears the screen, cursor home
  VideoModeInfo BiosReadMode() const;
  void BiosSetCursorShape(std::uint16_t shape);
  void BiosSetCursorPosition(std::uint8_t column, std::uint8_t row);  // 0-based, page 0
  CursorPosition BiosReadCursorPosition() const;
  // Teletype output on page 0: CR, LF, BS and bell are acted on; the screen scrolls at the end.
  void BiosTeletype(std::uint8_t ch);
  void BiosSetOverscan(std::uint8_t colour);
  void BiosSetDacRegister(std::uint8_t reg, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue);

  // BIOS wait service (interrupt 15h, function 86h): lets time pass until `microseconds` have.
  void BiosWaitMicroseconds(std::uint32_t microseconds);

  // BIOS keyboard services (interrupt 16h): a key word has ASCII low, scan code high.
  std::optional<std::uint16_t> BiosPeekKey();
  std::uint16_t BiosReadKey();  // waits, letting time pass

  // The keyboard hardware, driven by the back ends: sets port 60h and, for a press, stores the
  // key word in the BIOS buffer.
  void KeyEvent(std::uint8_t scanCode, std::uint8_t ascii, bool pressed);

  // Interrupts and the user timer tick. The interrupt flag is the calling flow's own: a handler
  // run on a back end's tick thread has one of its own.
  void DisableInterrupts();
  void EnableInterrupts();
  bool InterruptsEnabled() const;
  TickVector GetTickVector() const { return tickVector_; }
  void SetTickVector(TickVector vector);
  // One terminal count of timer channel 0 (IRQ 0), from the back end: the BIOS counts it and
  // calls the user tick; while interrupts are off it stays pending until they are enabled.
  void TimerInterrupt();

  // For a back end that delivers the ticks from a thread of its own, so they come on time while
  // the program's flow runs (the host PC). Called from that thread only, while it is the only one
  // delivering ticks; the program's flow must not deliver any meanwhile.
  //
  // The handler runs there as an interrupt context of its own. What it may touch: timer
  // channel 0 (guarded), the printer ports' data registers, the speaker gate, the pixel mask and
  // the BIOS tick counter (shared registers), its own interrupt flag, and the program's state
  // that it shares through atomics. Its port accesses are not reported to the back end as the
  // program's own.
  //
  // The time of the next terminal count of channel 0; IntervalTimer::kNever while it stands
  // still.
  TimerClocks TickThreadNextTick();
  // False while the program's flow has interrupts disabled: the tick must wait.
  bool TickThreadMayInterrupt() const { return interruptsEnabled_.load(); }
  // The terminal counts due at `now` (the first at or before it), served as one interrupt that
  // runs `vector` (the BIOS counts one tick). Gives how many terminal counts passed: more than
  // one when the thread came later than a whole period, and those ticks are lost, as on a PC
  // whose interrupts were held off.
  std::uint64_t TickThreadInterrupt(TickVector vector, TimerClocks now);

  // DOS: files, standard output (through the BIOS teletype), one line of standard input.
  DosFiles& Files() { return files_; }
  void DosPrint(std::string_view text);
  std::optional<std::string> ReadLine(std::size_t maxLength, const LineEcho& echo);
  // What goes to the display moves no time, so the grant outlives it (a progress count per byte).
  void ConsoleText(std::string_view text) { Reported().ConsoleText(text); }
  void Bell() { Reported().Bell(); }
  void ScreenChanged() { Reported().ScreenChanged(*this); }

  // The sound card (Backend::OpenPcmPlayback, OpenPcmCapture).
  std::unique_ptr<PcmPlayback> OpenPcmPlayback(const std::string& device, PcmFormat format,
                                               std::string& why) {
    return Settled().OpenPcmPlayback(*this, device, format, why);
  }
  std::unique_ptr<PcmCapture> OpenPcmCapture(const std::string& device, PcmFormat format,
                                             PcmConversion conversion, std::string& why) {
    return Settled().OpenPcmCapture(*this, device, format, conversion, why);
  }

  // Reads of the keyboard port by the program's flow so far. Polling the keyboard is waiting for a
  // key; polling other hardware is waiting for something a key need not end.
  std::uint64_t KeyboardReads() const { return keyboardReads_; }

  // Time.
  TimerClocks Now() { return Settled().Now(); }
  void Idle() { Settled().Idle(*this); }
  void WaitUntil(TimerClocks until) { Settled().WaitUntil(*this, until); }

  // A wait that only a key can end (a screen shown until Esc, a wait for Enter or Space), or a
  // key or the recorder's keys (the wait for PLAY), for as long as one of these lives. A back end
  // whose input has ended, so that no key can come, answers such a wait with Esc and notes it in
  // `escForEndedInput`: soon for a wait only a key can end, after a time to reach the recorder
  // for the other.
  enum class WaitEnd { KeyOnly, KeyOrRecorder };
  class KeyWait {
   public:
    explicit KeyWait(Pc& pc, WaitEnd end = WaitEnd::KeyOnly) : pc_(pc), outer_(pc.keyWait_) {
      pc_.keyWait_ = end;
    }
    ~KeyWait() { pc_.keyWait_ = outer_; }
    KeyWait(const KeyWait&) = delete;
    KeyWait& operator=(const KeyWait&) = delete;

   private:
    Pc& pc_;
    std::optional<WaitEnd> outer_;
  };
  // The innermost wait in force; nothing outside one.
  std::optional<WaitEnd> AwaitedKey() const { return keyWait_; }
  // The Esc the keyboard gave last came from the back end, because the input ended during a
  // KeyWait: a program tells the user that the wait had no answer rather than that they stopped.
  bool escForEndedInput = false;

  // A line the back end may show beside the screen, not on it (the calibration screen's speed and
  // keys under its picture): it is no part of the PC's display, so nothing the program reads of
  // the screen changes with it. Empty: none.
  void SetScreenCaption(std::string caption) {
    if (caption == screenCaption_) return;
    screenCaption_ = std::move(caption);
    ScreenChanged();
  }
  const std::string& ScreenCaption() const { return screenCaption_; }

  // The one way a program ends: never returns. Only the entry points see the unwinding.
  [[noreturn]] void Exit(int code);
  // A last step of the program's own at whichever end it reaches, before the back end's: what it
  // records from outside (the sound card) is completed and told there. It gives the code to end
  // with; it runs once, and must not end the program itself.
  void AtExit(std::function<int(int code)> step) { atExit_ = std::move(step); }

  // The executable whose checksum the self-check verifies; empty skips the check (tests).
  std::string executablePath;

  IntervalTimer timer;  // behind timerMutex_ while a tick thread runs
  KeyboardController keyboard;
  Vga vga;
  SharedRegister<std::uint8_t> speakerGate = 0;
  std::array<PrinterPortRegisters, 3> printerPorts{};
  BiosDataArea bda;

 private:
  Backend& backend_;
  DosFiles files_;
  TickVector tickVector_;
  std::atomic<bool> interruptsEnabled_ = true;  // the program's flow's; read by a tick thread
  // The interrupt flag of a handler running on a tick thread; that thread's alone.
  bool tickThreadInterrupts_ = true;
  // Port accesses to timer channel 0, from either flow, and a tick thread's own use of it.
  std::mutex timerMutex_;
  // The Pc whose tick thread the calling thread is, for the length of one interrupt.
  static inline thread_local const Pc* tickThreadOf_ = nullptr;
  bool OnTickThread() const { return tickThreadOf_ == this; }
  // The effects of a plain register's access besides its count, for In and Out and for the paid
  // accesses alike.
  void NoteKeyboardRead() {
    if (!OnTickThread()) ++keyboardReads_;
  }
  std::uint8_t KeyboardData() const { return StopRequested() ? kScanEsc : keyboard.lastScanCode; }
  void SpeakerWrite(std::uint8_t value) {
    if (speakerGate.load() != value) SpeakerOut(value);
  }
  bool tickPending_ = false;
  bool inTickInterrupt_ = false;  // the PIC serves IRQ 0 again only after the handler returned

  // Port accesses the back end allowed at its last report, and how many of them are still unused:
  // a port access costs one decrement until the grant runs out.
  std::uint32_t portGrant_ = 0;
  std::uint32_t portCredit_ = 0;
  std::uint64_t keyboardReads_ = 0;
  std::optional<WaitEnd> keyWait_;
  std::string screenCaption_;
  std::function<int(int)> atExit_;
  std::atomic<bool> stopsTaken_{false};
  std::atomic<int> stopCode_{0};
  static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                "a signal handler sets them");

  void CountPortAccess() {
    if (OnTickThread()) return;  // not the program's flow: its grant stays as it was
    if (portCredit_ != 0) {
      --portCredit_;
      return;
    }
    ReportPortAccesses(1);
  }
  // Tells the back end of the pending accesses plus `extra` (the one about to take effect).
  void ReportPortAccesses(std::uint32_t extra);
  // The back end, once it has heard of every access so far; Settled also ends the grant.
  Backend& Reported() {
    ReportPortAccesses(0);
    return backend_;
  }
  Backend& Settled() {
    SettlePortAccesses();
    return backend_;
  }
  void SpeakerOut(std::uint8_t value);
  std::uint8_t DeviceIn(std::uint16_t port);
  void DeviceOut(std::uint16_t port, std::uint8_t value);
  void DeliverTick();
  std::uint8_t PrinterIn(int index, std::uint16_t offset);
  void PrinterOut(int index, std::uint16_t offset, std::uint8_t value);
  bool PrinterPresent(int index) const;
};

// Port 3DAh's display-disabled bit: the horizontal blanking of each 31.5 kHz scan line and the
// vertical blanking of each 70 Hz frame, from the time alone.
std::uint8_t InputStatusAt(TimerClocks now);
// When a wait begun at `from` for the next blanking interval ends: any blanking in progress
// passes first, then the first moment the bit reads 1 again. Polling port 3DAh for it ends then.
TimerClocks BlankingStartAfter(TimerClocks from);

// Runs a program's body on `pc` and gives its exit code: the code passed to Pc::Exit, or 0 when
// the body returns.
int RunProgram(Pc& pc, const std::function<void()>& body);

// Index 0..2 of a standard printer-port base (data register address), or nothing.
std::optional<int> PrinterPortIndex(std::uint16_t base);

}  // namespace pc
