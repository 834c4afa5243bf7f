// The primitives of the standard Commodore tape format, shared by the standard transfer and the
// fast formats: pulses, bits, framed bytes, countdowns, leaders, blocks and block pairs, pauses.
// Every pulse goes through EmitPulse, which feeds whichever sink the run uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/cbm_tape.h"
#include "writer/writer.h"

namespace writer {

using common::PulseKind;
using common::TapeHeaderBlock;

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
        code = common::kSeparatorCode;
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
      detail::HandOverPulse(w, common::kSeparatorHalfPeriod, common::kSeparatorHalfPeriod);
      break;
    case PulseKind::TurboShort:
      detail::HandOverPulse(w, t.turboShortHalf, t.turboShortHalf);
      break;
    case PulseKind::TurboLong:
      detail::HandOverPulse(w, t.turboLongHalf, t.turboLongHalf);
      break;
  }
}

inline void EmitSymbol(Writer& w, const common::Symbol& symbol) {
  EmitPulse(w, symbol[0]);
  EmitPulse(w, symbol[1]);
}

inline void EmitBit(Writer& w, bool one) {
  EmitSymbol(w, one ? common::kBit1 : common::kBit0);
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
