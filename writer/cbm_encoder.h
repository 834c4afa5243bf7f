// The primitives of the standard Commodore tape format, shared by the standard transfer and the
// fast formats: pulses, bits, framed bytes, countdowns, leaders, blocks and block pairs, pauses.
// Every pulse goes through EmitPulse, which feeds whichever sink the run uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "writer/writer.h"

namespace writer {

enum class PulseKind : std::uint8_t { Short, Medium, Long, Separator, TurboShort, TurboLong };

// The pulse between the two copies of a C16/+4 block: in no timing set and never speed-adjusted.
inline constexpr std::uint16_t kSeparatorHalfPeriod = 448;
inline constexpr std::uint16_t kSeparatorCode = 92;

// Leader and gap lengths, in short pulses.
inline constexpr std::uint16_t kFirstHeaderLeader = 27136;
inline constexpr std::uint16_t kBlockLeader = 5376;
inline constexpr std::uint16_t kGapLeader = 79;
inline constexpr std::uint16_t kTrailerLeader = 80;
inline constexpr std::uint16_t kC16Leader = 16386;
inline constexpr std::uint16_t kC16GapBeforeSeparator = 192;
inline constexpr std::uint16_t kC16GapAfterSeparator = 238;
inline constexpr std::uint16_t kC16TrailerLeader = 193;

// Countdown before a block: 0x89 down to 0x81 for the first copy, bit 7 clear for the repeat.
inline constexpr std::uint8_t kCountdownFirst = 0x89;
inline constexpr std::uint8_t kCountdownRepeatMask = 0x7F;
inline constexpr int kCountdownLength = 9;

// The header block: type, start, end (exclusive), then the name padded with spaces.
inline constexpr std::size_t kHeaderBlockSize = 192;
inline constexpr std::size_t kHeaderNameOffset = 5;
inline constexpr std::size_t kHeaderNameRoom = kHeaderBlockSize - kHeaderNameOffset;  // 187
inline constexpr std::uint8_t kHeaderPad = 0x20;
using TapeHeaderBlock = std::array<std::uint8_t, kHeaderBlockSize>;

// BiosWait counts (units of 65,536 microseconds) of the pauses between sections.
inline constexpr std::uint16_t kPauseTicks = 5;
inline constexpr std::uint16_t kC16HeaderPauseTicks = 8;

// Which line of the progress display a block pair keeps up to date.
enum class BlockDisplay : std::uint8_t { Header, Program, SingleProgram, Loader };

namespace detail {
inline void HandOverPulse(Writer& w, std::uint16_t first, std::uint16_t second) {
  HandOverHalfPeriod(w, first);
  HandOverHalfPeriod(w, second);
}
}  // namespace detail

// One pulse of a kind, as a code for a file or as two half-periods for the printer port. Inline,
// and nothing but integer work besides the sink's own hand-over: it runs once per pulse, and on
// the printer port the second half must follow the first within one half-period.
inline void EmitPulse(Writer& w, PulseKind kind) {
  const ActiveTiming& t = w.timing;
  if (w.settings.ToFile) {
    std::uint16_t code = 0;
    switch (kind) {
      case PulseKind::Short:
        code = t.shortCode;
        break;
      case PulseKind::Medium:
        code = t.mediumCode;
        break;
      case PulseKind::Long:
        code = t.longCode;
        break;
      case PulseKind::Separator:
        code = kSeparatorCode;
        break;
      case PulseKind::TurboShort:
        code = t.turboShortCode;
        break;
      case PulseKind::TurboLong:
        code = t.turboLongCode;
        break;
    }
    WritePulseCode(w, code);
    return;
  }
  switch (kind) {
    case PulseKind::Short:
      detail::HandOverPulse(w, t.shortFirst, t.shortSecond);
      break;
    case PulseKind::Medium:
      detail::HandOverPulse(w, t.mediumFirst, t.mediumSecond);
      break;
    case PulseKind::Long:
      detail::HandOverPulse(w, t.longFirst, t.longSecond);
      break;
    case PulseKind::Separator:
      detail::HandOverPulse(w, kSeparatorHalfPeriod, kSeparatorHalfPeriod);
      break;
    case PulseKind::TurboShort:
      detail::HandOverPulse(w, t.turboShortHalf, t.turboShortHalf);
      break;
    case PulseKind::TurboLong:
      detail::HandOverPulse(w, t.turboLongHalf, t.turboLongHalf);
      break;
  }
}

inline void EmitBit(Writer& w, bool one) {
  EmitPulse(w, one ? PulseKind::Medium : PulseKind::Short);
  EmitPulse(w, one ? PulseKind::Short : PulseKind::Medium);
}

// Ends the transfer when the user has pressed Esc.
void StopOnEsc(Writer& w);

void EmitByteMarker(Writer& w);
void EmitEndMarker(Writer& w);
// The data bits, least significant first, then the odd-parity bit; the caller sends the marker.
void EmitByte(Writer& w, std::uint8_t value);
// Marker and byte.
void EmitFramedByte(Writer& w, std::uint8_t value);
void EmitCountdown(Writer& w, bool repeat);
void EmitLeader(Writer& w, std::uint16_t count);
void EmitGap(Writer& w);
void EmitTrailer(Writer& w);

TapeHeaderBlock BuildHeaderBlock(std::uint8_t type, std::uint16_t start, std::uint16_t end,
                                 std::string_view name);
// Framed data bytes, the XOR checksum and the end marker. The program block also counts down
// the bytes still to send on the progress line.
void EmitDataBlock(Writer& w, std::span<const std::uint8_t> bytes, BlockDisplay display);
// Leader, countdown, block, gap; with two copies the repeat and the trailer; then the drain.
void EmitBlockPair(Writer& w, std::span<const std::uint8_t> bytes, std::uint16_t leader,
                   BlockDisplay display);
void EmitHeaderBlock(Writer& w, const TapeHeaderBlock& header);
// Starts its own progress line count (CopyNumber := 1).
void EmitHeaderPair(Writer& w, const TapeHeaderBlock& header);
void EmitProgramBlock(Writer& w);
void EmitProgramPair(Writer& w);  // one copy only with FastSave64
void PauseBetweenSections(Writer& w, std::uint16_t biosTicks);

// The opening common to every transfer: the printer-port engine (not for files), the start
// screen, and the first progress row.
void BeginTransfer(Writer& w);

}  // namespace writer
