// The devices of the stand-in PC behind its I/O ports and memory: interval timer, keyboard
// controller, VGA, printer-port registers and the BIOS data area. Plain state and the rules of the
// hardware; the back end decides how time passes and where keys and signals come from.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "pc/ports.h"

namespace pc {

// A register that the program's flow and a back end's tick thread may both reach. Each access is
// one relaxed atomic load, store or read-modify-write: like a port access on the bus, it stands
// alone and orders nothing else. Copies and compares like the plain value.
template <typename T>
class SharedRegister {
 public:
  constexpr SharedRegister(T value = T{}) : value_(value) {}  // NOLINT: converts like the value
  SharedRegister(const SharedRegister& other) : value_(other.load()) {}
  SharedRegister& operator=(const SharedRegister& other) {
    store(other.load());
    return *this;
  }
  SharedRegister& operator=(T value) {
    store(value);
    return *this;
  }
  operator T() const { return load(); }  // NOLINT: reads like the value
  T load() const { return value_.load(std::memory_order_relaxed); }
  void store(T value) { value_.store(value, std::memory_order_relaxed); }
  T operator++() { return static_cast<T>(value_.fetch_add(1, std::memory_order_relaxed) + 1); }
  T operator&=(T mask) { return value_.fetch_and(mask, std::memory_order_relaxed) & mask; }
  T operator|=(T mask) { return value_.fetch_or(mask, std::memory_order_relaxed) | mask; }
  T operator^=(T mask) { return value_.fetch_xor(mask, std::memory_order_relaxed) ^ mask; }

 private:
  std::atomic<T> value_;
};

// Counts of the timer's 1,193,182 Hz input clock, the one unit of time on the stand-in PC.
using TimerClocks = std::uint64_t;
// A count a program loads into a channel of the interval timer: timer clocks, in 16 bits.
using TimerCount = std::uint16_t;

// Channel 0 of the interval timer. Only what the programs use: mode 2 (rate generator) and the
// BIOS's power-on mode 3, low/high byte access, the counter latch command. A reload value of 0
// means 65536. A count written right after a mode command starts a new period at once; a count
// written while the channel runs takes effect at the end of the period in progress, as on the real
// part in mode 2. Between a mode command and its first count the channel stands still.
class IntervalTimer {
 public:
  void WriteMode(std::uint8_t command, TimerClocks now);
  void WriteCounter(std::uint8_t value, TimerClocks now);
  std::uint8_t ReadCounter(TimerClocks now);

  // The time of the first terminal count after `now` (the next tick, IRQ 0); kNever while the
  // channel stands still.
  TimerClocks NextTerminalCount(TimerClocks now) const;
  // The earliest terminal count that AdvanceTo has not yet passed: the time a back end delivers
  // the next tick at.
  TimerClocks PendingTerminalCount() const { return stopped_ ? kNever : periodStart_ + period_; }
  // Moves the channel's bookkeeping to `now`, applying a pending reload at each terminal count it
  // passes; gives the number of terminal counts passed.
  std::uint64_t AdvanceTo(TimerClocks now);
  // All terminal counts passed so far.
  std::uint64_t TerminalCounts() const { return terminalCounts_; }
  // Changes whenever the next terminal count may have moved earlier (a mode command, a count that
  // took effect at once), so a back end that caches the next event knows to look again.
  std::uint64_t Generation() const { return generation_; }

  std::uint32_t Period() const { return period_; }  // clocks per tick now in force
  std::uint8_t Mode() const { return mode_; }
  // The count the channel shows at `now` (0 stands for 65536), without touching the latch.
  std::uint16_t CurrentCount(TimerClocks now) const;

  static constexpr TimerClocks kNever = ~TimerClocks{0};

 private:
  std::uint8_t mode_ = 3;
  std::uint8_t access_ = 3;  // 1 low byte only, 2 high byte only, 3 low then high
  std::uint32_t period_ = 65536;
  std::optional<std::uint32_t> pendingPeriod_;
  TimerClocks periodStart_ = 0;  // when the period in progress began
  TimerClocks lastAdvance_ = 0;
  std::uint64_t terminalCounts_ = 0;
  std::uint64_t generation_ = 0;
  bool stopped_ = false;
  bool loadAtOnce_ = false;  // the next complete count follows a mode command
  bool writeHighNext_ = false;
  std::uint8_t lowByte_ = 0;
  std::optional<std::uint16_t> latched_;
  bool readHighNext_ = false;
};

// Port 60h: the last scan code the keyboard sent, bit 7 set for a release.
struct KeyboardController {
  std::uint8_t lastScanCode = 0;
};

inline constexpr int kTextRows = 25;
inline constexpr int kGraphicsWidth = 320;
inline constexpr int kGraphicsHeight = 200;

struct DacColour {
  std::uint8_t red = 0, green = 0, blue = 0;  // 0..63 each
};

struct Vga {
  Vga();

  // The BIOS mode set: geometry, cleared memory, cursor home, the standard palette, pixel mask
  // FFh, overscan 0.
  void SetMode(std::uint8_t newMode);
  // Text columns of a mode as the BIOS reports them.
  static std::uint8_t ColumnsOf(std::uint8_t mode);

  std::uint8_t mode = 3;
  std::uint8_t columns = 80;
  std::array<std::uint8_t, 0x8000> colourText{};                          // segment B800h
  std::array<std::uint8_t, 0x8000> monoText{};                            // segment B000h
  std::array<std::uint8_t, kGraphicsWidth * kGraphicsHeight> graphics{};  // segment A000h
  std::array<DacColour, 256> dac{};
  SharedRegister<std::uint8_t> pixelMask = 0xFF;  // flashed by the writer's tick handler
  std::uint8_t overscan = 0;
  std::uint16_t cursorShape = 0x0607;  // start scan line high byte, end low byte; 2000h bit hides
  std::uint8_t cursorColumn = 0;       // 0-based
  std::uint8_t cursorRow = 0;          // 0-based
  // Rows changed by direct writes since the host last showed them (for the plain transcript).
  std::array<bool, kTextRows> rowWritten{};

  std::span<std::uint8_t> TextMemory(std::uint16_t segment);
  std::span<std::uint8_t> ActiveText();  // the text memory of the current mode
  std::span<const std::uint8_t> ActiveText() const;
  bool TextMode() const { return mode != 0x13; }
  bool CursorHidden() const { return (cursorShape & 0x2000) != 0 || cursorShape == 0xFFFF; }

  // Test and rendering helpers: the character bytes of a 1-based row, and one cell.
  std::string RowText(int row) const;
  std::uint8_t CharAt(int column, int row) const;
  std::uint8_t AttrAt(int column, int row) const;
};

// The registers a program writes; the status register is read from the back end.
struct PrinterPortRegisters {
  SharedRegister<std::uint8_t> data = 0;  // toggled by the writer's tick handler
  std::uint8_t control = 0x0C;
};

inline constexpr std::size_t kKeyboardBufferStart = 0x1E;  // offsets in segment 40h
inline constexpr std::size_t kKeyboardBufferEnd = 0x3E;

inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;       // the BIOS clock's midnight roll-over
inline constexpr std::uint8_t kKeyboardFlagsHeldMask = 0x1F;  // shifts, Ctrl, Alt, Scroll Lock

// The standard VGA 256-colour palette a mode set loads.
std::array<DacColour, 256> StandardPalette();

struct BiosDataArea {
  std::array<std::uint16_t, 3> printerBase{};         // 0040:0008, 000A, 000C
  std::uint8_t keyboardFlags = 0;                     // 0040:0017
  std::uint16_t keyboardHead = kKeyboardBufferStart;  // 0040:001A
  std::uint16_t keyboardTail = kKeyboardBufferStart;  // 0040:001C
  std::array<std::uint16_t, (kKeyboardBufferEnd - kKeyboardBufferStart) / 2> keyboardBuffer{};
  // Counted at every tick, wherever the back end delivers it.
  SharedRegister<std::uint32_t> tickCounter = 0;  // 0040:006C
  SharedRegister<std::uint8_t> midnightFlag = 0;  // 0040:0070, set at the roll-over

  bool KeyBufferEmpty() const { return keyboardHead == keyboardTail; }
  // Stores a key word (ASCII in the low byte, scan code in the high); false when the buffer is
  // full, which drops the key as the BIOS does.
  bool PushKey(std::uint16_t keyWord);
  std::optional<std::uint16_t> PeekKey() const;
  std::optional<std::uint16_t> PopKey();
};

}  // namespace pc
