// The primitives of the standard Commodore tape format, shared by the standard transfer and the
// fast formats: pulses, bits, framed bytes, countdowns, leaders, blocks and block pairs, pauses.
// Every pulse goes through EmitPulse: one display step, then the chosen sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/cbm_tape.h"
#include "writer/progress_display.h"
#include "writer/writer.h"

namespace writer {

using common::TapeHeaderBlock;

// Inline, and nothing but integer work besides the sink's own hand-over: it runs once per pulse,
// and on the printer port the second half must follow the first within one half-period.
inline void EmitPulse(Writer& w, PulseKind kind) {
  ShowPulse(w);
  SinkPulse(w, kind);
}

inline void EmitSymbol(Writer& w, const common::Symbol& symbol) {
  EmitPulse(w, symbol[0]);
  EmitPulse(w, symbol[1]);
}

inline void EmitBit(Writer& w, bool one) {
  EmitSymbol(w, one ? common::kBit1 : common::kBit0);
}

// A stretch without pulses, as the display and the sink each measure it.
inline void EmitPause(Writer& w, const TapePause& pause) {
  ShowPause(w, pause);
  SinkPause(w, pause);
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

// Every block goes on the tape twice, the first copy and its repeat.
inline constexpr int kBlockCopies = 2;

// Framed data bytes, the XOR checksum and the end marker. The program block also counts down
// the bytes still to send on the progress row.
void EmitDataBlock(Writer& w, std::span<const std::uint8_t> bytes, BlockLabel label);
// Leader, countdown, block, gap; with two copies the repeat and the trailer; then the drain.
void EmitBlockPair(Writer& w, std::span<const std::uint8_t> bytes, std::uint16_t leader,
                   BlockLabel label, int copies);
void EmitHeaderBlock(Writer& w, const TapeHeaderBlock& header);
// Starts its own progress count (CopyNumber := 1).
void EmitHeaderPair(Writer& w, const TapeHeaderBlock& header);
void EmitProgramBlock(Writer& w);
void EmitProgramPair(Writer& w);  // one copy only with FastSave64
// The pause between two sections: `wait` on the printer port, the format's zero codes in a file.
void PauseBetweenSections(Writer& w, common::BiosWaitSteps wait);
inline constexpr common::BiosWaitSteps kSectionPause{common::kPauseWaitSteps};
inline constexpr common::BiosWaitSteps kC16HeaderPause{common::kC16HeaderPauseWaitSteps};

// The opening common to every transfer: the start screen and the first progress row.
void BeginTransfer(Writer& w);

}  // namespace writer
