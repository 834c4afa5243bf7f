/*
 * Keeps the timer, VGA and keyboard buffer as plain state that changes when a method is called;
 * nothing here runs by itself. Timer methods take the current time and work out from the start and
 * length of the period how far the channel has counted. Port reads and writes first call
 * AdvanceTo, which settles the periods gone by, while the const queries do the same sums without
 * storing them. A VGA mode set fixes the mode first, because the geometry and the choice of text
 * memory follow from it. The key buffer is a ring addressed by BIOS offsets.
 */
#include "pc/devices.h"

#include <algorithm>

namespace pc {

namespace {

// 65536 does not fit the 16-bit count, so 0 stands for it. This also keeps the period above zero,
// which the divisions by it rely on.
constexpr std::uint32_t ReloadValue(std::uint16_t count) {
  return count == 0 ? 65536u : count;
}

}  // namespace

// --- Interval timer -------------------------------------------------------------------------

void IntervalTimer::WriteMode(std::uint8_t command, TimerClocks now) {
  if ((command & 0xC0) != 0) return;  // channels 1 and 2 and read-back are not modelled
  // Periods that ended before this command must be counted under the old settings, before the
  // channel is stopped below.
  AdvanceTo(now);
  const std::uint8_t access = (command >> 4) & 0x03;
  if (access == 0) {  // counter latch: the first latch holds until it has been read
    if (!latched_) latched_ = CurrentCount(now);
    return;
  }
  access_ = access;
  mode_ = (command >> 1) & 0x07;
  if (mode_ > 5) mode_ &= 0x03;  // 6 and 7 are aliases of 2 and 3
  writeHighNext_ = false;
  readHighNext_ = false;
  latched_.reset();
  pendingPeriod_.reset();
  // period_ keeps its old value, so CurrentCount shows the previous reload value until a new count
  // is complete.
  stopped_ = true;
  loadAtOnce_ = true;
  ++generation_;
}

void IntervalTimer::WriteCounter(std::uint8_t value, TimerClocks now) {
  // A pending reload whose terminal count has already passed must come into force before this
  // write can replace it.
  AdvanceTo(now);
  std::uint16_t count = 0;
  switch (access_) {
    case 1:
      count = value;
      break;
    case 2:
      count = static_cast<std::uint16_t>(value << 8);
      break;
    default:
      // The low byte is only held, and the channel goes on as before until the high byte completes
      // the count: 34h then 12h loads 1234h.
      if (!writeHighNext_) {
        lowByte_ = value;
        writeHighNext_ = true;
        return;
      }
      writeHighNext_ = false;
      count = static_cast<std::uint16_t>(lowByte_ | (value << 8));
      break;
  }
  if (loadAtOnce_) {
    loadAtOnce_ = false;
    stopped_ = false;
    period_ = ReloadValue(count);
    periodStart_ = now;
    pendingPeriod_.reset();
    ++generation_;
  } else {
    // The period in progress still ends at the same time, so generation_ stays as it is. A second
    // count written before that end replaces the first.
    pendingPeriod_ = ReloadValue(count);
  }
}

std::uint8_t IntervalTimer::ReadCounter(TimerClocks now) {
  AdvanceTo(now);
  // A latched value serves both bytes of a low/high read. Without a latch each read takes the
  // count afresh, so the two bytes may belong to different moments.
  const std::uint16_t value = latched_ ? *latched_ : CurrentCount(now);
  switch (access_) {
    case 1:
      latched_.reset();
      return static_cast<std::uint8_t>(value);
    case 2:
      latched_.reset();
      return static_cast<std::uint8_t>(value >> 8);
    default:
      if (!readHighNext_) {
        readHighNext_ = true;
        return static_cast<std::uint8_t>(value);
      }
      readHighNext_ = false;
      latched_.reset();
      return static_cast<std::uint8_t>(value >> 8);
  }
}

// Counts down from the period to 1, and 65536 shows as 0 through the cast. With period 100 from
// time 0, 40 pending and now 250, the first period ends at 100, three of 40 reach 220, and the
// count is 40 - 30 = 10.
std::uint16_t IntervalTimer::CurrentCount(TimerClocks now) const {
  if (stopped_) return static_cast<std::uint16_t>(period_);
  TimerClocks start = periodStart_;
  std::uint32_t period = period_;
  if (now >= start + period) {  // periods the bookkeeping has not reached yet
    start += period;
    if (pendingPeriod_) period = *pendingPeriod_;
    start += (now - start) / period * period;
  }
  return static_cast<std::uint16_t>(period - (now - start));
}

// Strictly after `now`: with period 100 from time 0 and nothing pending, asking at 100 gives 200.
TimerClocks IntervalTimer::NextTerminalCount(TimerClocks now) const {
  if (stopped_) return kNever;
  TimerClocks next = periodStart_ + period_;
  if (next > now) return next;
  const std::uint32_t period = pendingPeriod_ ? *pendingPeriod_ : period_;
  return next + ((now - next) / period + 1) * period;
}

std::uint64_t IntervalTimer::AdvanceTo(TimerClocks now) {
  // A repeated or earlier time changes nothing, so no terminal count is counted twice.
  if (now <= lastAdvance_) return 0;
  lastAdvance_ = now;
  if (stopped_ || now < periodStart_ + period_) return 0;
  // The first terminal count applies a pending reload; the rest repeat that period.
  periodStart_ += period_;
  if (pendingPeriod_) {
    period_ = *pendingPeriod_;
    pendingPeriod_.reset();
  }
  // With period 100 from time 0, 40 pending and now 250, the first terminal count is at 100 and
  // `more` is 150 / 40 = 3 (140, 180, 220), so 4 are returned.
  const std::uint64_t more = (now - periodStart_) / period_;
  periodStart_ += more * period_;
  // The port methods drop the return value, so terminal counts passed during their calls show up
  // only in this total.
  terminalCounts_ += 1 + more;
  return 1 + more;
}

// --- VGA ------------------------------------------------------------------------------------

std::array<DacColour, 256> StandardPalette() {
  std::array<DacColour, 256> p{};
  const auto c = [](int r, int g, int b) {
    return DacColour{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                     static_cast<std::uint8_t>(b)};
  };
  // The sixteen CGA colours.
  constexpr int kCga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                               {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                               {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                               {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 16; ++i) p[i] = c(kCga[i][0], kCga[i][1], kCga[i][2]);
  constexpr int kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) p[16 + i] = c(kGrey[i], kGrey[i], kGrey[i]);
  // Nine rings of 24 hues: three brightnesses, each at three saturations. Each ring runs blue,
  // magenta, red, yellow, green, cyan through five steps between its low and high level.
  constexpr int kSteps[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  int index = 32;
  // Each loop stops one step short of the next corner, which the following loop writes, so no hue
  // appears twice in a ring. Six loops of four give 24 entries, and nine rings fill 32 to 247.
  for (const auto& s : kSteps) {
    const int lo = s[0], hi = s[4];
    for (int k = 0; k < 4; ++k) p[index++] = c(s[k], lo, hi);  // blue to magenta
    for (int k = 4; k > 0; --k) p[index++] = c(hi, lo, s[k]);  // magenta to red
    for (int k = 0; k < 4; ++k) p[index++] = c(hi, s[k], lo);  // red to yellow
    for (int k = 4; k > 0; --k) p[index++] = c(s[k], hi, lo);  // yellow to green
    for (int k = 0; k < 4; ++k) p[index++] = c(lo, hi, s[k]);  // green to cyan
    for (int k = 4; k > 0; --k) p[index++] = c(lo, s[k], hi);  // cyan to blue
  }
  return p;  // 248..255 stay black
}

// The arrays start as zeros; the mode set turns the text memory into blanks with a visible
// attribute and loads the palette.
Vga::Vga() {
  SetMode(3);
}

std::uint8_t Vga::ColumnsOf(std::uint8_t mode) {
  switch (mode) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 0x0D:
    case 0x13:
      return 40;
    default:
      return 80;
  }
}

void Vga::SetMode(std::uint8_t newMode) {
  // Bit 7 asks to keep the memory: 93h selects mode 13h without clearing. The palette, cursor and
  // other registers are reset either way.
  const bool keepMemory = (newMode & 0x80) != 0;
  mode = newMode & 0x7F;
  columns = ColumnsOf(mode);
  if (!keepMemory) {
    if (TextMode()) {
      auto text = ActiveText();
      // Clears the whole 32 KB, not just the visible rows, as pairs of a space and attribute 07h.
      // The other text memory and the graphics memory are left alone.
      for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        text[i] = 0x20;
        text[i + 1] = 0x07;
      }
    } else {
      graphics.fill(0);
    }
  }
  dac = StandardPalette();
  pixelMask = 0xFF;
  overscan = 0;
  cursorShape = 0x0607;
  cursorColumn = 0;
  cursorRow = 0;
  rowWritten.fill(false);
}

// Any segment other than the monochrome one gives the colour memory.
std::span<std::uint8_t> Vga::TextMemory(std::uint16_t segment) {
  return segment == kSegmentMonoText ? std::span<std::uint8_t>(monoText)
                                     : std::span<std::uint8_t>(colourText);
}

std::span<std::uint8_t> Vga::ActiveText() {
  return TextMemory(mode == 7 ? kSegmentMonoText : kSegmentColourText);
}

std::span<const std::uint8_t> Vga::ActiveText() const {
  return mode == 7 ? std::span<const std::uint8_t>(monoText)
                   : std::span<const std::uint8_t>(colourText);
}

std::string Vga::RowText(int row) const {
  std::string out;
  if (row < 1 || row > kTextRows) return out;
  const auto text = ActiveText();
  // Two bytes per cell: at 80 columns, row 2 starts at byte 160.
  const std::size_t first = static_cast<std::size_t>(row - 1) * columns * 2;
  for (std::size_t i = 0; i < columns; ++i) out += static_cast<char>(text[first + 2 * i]);
  return out;
}

// Column and row are 1-based, unlike the cursor fields. A cell outside the screen gives 0, which a
// stored character may also be.
std::uint8_t Vga::CharAt(int column, int row) const {
  if (column < 1 || column > columns || row < 1 || row > kTextRows) return 0;
  return ActiveText()[(static_cast<std::size_t>(row - 1) * columns + (column - 1)) * 2];
}

std::uint8_t Vga::AttrAt(int column, int row) const {
  if (column < 1 || column > columns || row < 1 || row > kTextRows) return 0;
  return ActiveText()[(static_cast<std::size_t>(row - 1) * columns + (column - 1)) * 2 + 1];
}

// --- BIOS data area -------------------------------------------------------------------------

namespace {
// The last slot, 3Ch, is followed by 1Eh again.
constexpr std::uint16_t NextSlot(std::uint16_t offset) {
  return offset + 2u >= kKeyboardBufferEnd ? static_cast<std::uint16_t>(kKeyboardBufferStart)
                                           : static_cast<std::uint16_t>(offset + 2);
}
constexpr std::size_t SlotIndex(std::uint16_t offset) {
  return (offset - kKeyboardBufferStart) / 2;
}
// A program may set head and tail to anything; keep them inside the buffer before using them.
constexpr bool ValidOffset(std::uint16_t offset) {
  return offset >= kKeyboardBufferStart && offset < kKeyboardBufferEnd &&
         (offset - kKeyboardBufferStart) % 2 == 0;
}
}  // namespace

bool BiosDataArea::PushKey(std::uint16_t keyWord) {
  if (!ValidOffset(keyboardTail) || !ValidOffset(keyboardHead)) {
    // Resetting both offsets empties the buffer, so keys still waiting are lost, but the new key
    // can be stored.
    keyboardHead = keyboardTail = static_cast<std::uint16_t>(kKeyboardBufferStart);
  }
  const std::uint16_t next = NextSlot(keyboardTail);
  // Equal offsets mean empty, so filling the last slot would make a full buffer look empty. The 16
  // slots therefore hold 15 keys.
  if (next == keyboardHead) return false;  // full: one slot always stays free
  keyboardBuffer[SlotIndex(keyboardTail)] = keyWord;
  keyboardTail = next;
  return true;
}

std::optional<std::uint16_t> BiosDataArea::PeekKey() const {
  // A head outside the buffer reads as no key and is left as it is; the next PushKey repairs it.
  if (KeyBufferEmpty() || !ValidOffset(keyboardHead)) return std::nullopt;
  return keyboardBuffer[SlotIndex(keyboardHead)];
}

std::optional<std::uint16_t> BiosDataArea::PopKey() {
  const auto key = PeekKey();
  // Only the head moves; the word stays in its slot until a later push overwrites it.
  if (key) keyboardHead = NextSlot(keyboardHead);
  return key;
}

}  // namespace pc
