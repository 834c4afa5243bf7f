#include "pc/devices.h"

namespace pc {

void IntervalTimer::WriteMode(std::uint8_t, TimerClocks) {}
void IntervalTimer::WriteCounter(std::uint8_t, TimerClocks) {}
std::uint8_t IntervalTimer::ReadCounter(TimerClocks) { return 0; }
TimerClocks IntervalTimer::NextTerminalCount(TimerClocks now) const { return now + period_; }
std::uint64_t IntervalTimer::AdvanceTo(TimerClocks) { return 0; }

Vga::Vga() {}
std::span<std::uint8_t> Vga::TextMemory(std::uint16_t segment) {
  return segment == kSegmentMonoText ? std::span<std::uint8_t>(monoText)
                                     : std::span<std::uint8_t>(colourText);
}
std::span<std::uint8_t> Vga::ActiveText() { return TextMemory(mode == 7 ? kSegmentMonoText : kSegmentColourText); }
std::span<const std::uint8_t> Vga::ActiveText() const {
  return mode == 7 ? std::span<const std::uint8_t>(monoText) : std::span<const std::uint8_t>(colourText);
}
std::string Vga::RowText(int) const { return {}; }
std::uint8_t Vga::CharAt(int, int) const { return 0; }
std::uint8_t Vga::AttrAt(int, int) const { return 0; }

bool BiosDataArea::PushKey(std::uint16_t) { return false; }
std::optional<std::uint16_t> BiosDataArea::PeekKey() const { return std::nullopt; }
std::optional<std::uint16_t> BiosDataArea::PopKey() { return std::nullopt; }

}  // namespace pc
