// The transfer's display, one step the encoder calls: the flash of the screen with the signal, the
// progress rows (the copy being sent, the program bytes still to send) and, at the end, the sink's
// report below them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/console.h"
#include "writer/writer.h"

namespace writer {

// What a block pair's progress row calls the block.
enum class BlockLabel : std::uint8_t { Header, Program, Loader };

// Inline: it runs once per pulse.
inline void ShowPulse(Writer& w) {
  if (w.encoder.flashEachPulse) common::FlashPalette(w.console);
}
// A pause flashes as its zero codes would, one flash each.
void ShowPause(Writer& w, const TapePause& pause);
// Announces the copy about to be sent ("HEADER 1/2") and counts it.
void AnnounceCopy(Writer& w, BlockLabel label, int copies);
// The program bytes still to send, on the progress row.
void ShowRemaining(Writer& w, std::size_t left);
// Two rows below the progress: the file's size, or the failure and a beep; the sound card's gaps
// or its failure, and a beep; nothing for the printer port.
void ShowSinkReport(Writer& w, const SinkReport& report);

}  // namespace writer
