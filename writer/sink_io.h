// The file side both sinks share (file_sink.cpp for TAP and the common steps, wav_sink.cpp for
// WAV): guarded disk writes that remember the first failure, the header patch at the close, and
// the WAV half of each file-sink operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "writer/writer.h"

namespace writer {

// Writes `data` to the sink file unless an earlier write failed; the first failure's DOS code is
// kept in `sink.writeError` so the close can report it instead of claiming success.
void WriteSinkBytes(Writer& w, std::span<const std::uint8_t> data);

// Closes the sink file, opens it again, reads its first `headerSize` bytes, lets `patch` fill in
// the size fields from the file's real size and writes the bytes back. Gives the DOS code of the
// first step that failed (and records it like a write error), or 0 with `size` set.
std::uint16_t PatchSinkHeader(
    Writer& w, std::size_t headerSize,
    const std::function<void(std::span<std::uint8_t>, std::uint64_t)>& patch, std::uint64_t& size);

// The failure message naming the output file, then a beep.
void ReportSinkFailure(Writer& w, std::uint16_t code);

// The WAV side of OpenFileSink, of appending one code, and of CloseFileSink's patch (gives the
// WAV file's size, or a DOS error code through PatchSinkHeader's rules).
void OpenWavFile(Writer& w);
void EmitWavCode(Writer& w, std::uint16_t code);
void FlushWavSamples(Writer& w);
std::uint16_t PatchWavHeader(Writer& w, std::uint64_t& size);

}  // namespace writer
