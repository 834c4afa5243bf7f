// The fast formats: the turbo block and header, and the loader section that TURBO TAPE and
// FAST SAVE 64 put on the tape ahead of the program.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "writer/cbm_encoder.h"
#include "writer/loader_code.h"

namespace writer {

// The header type of every block the fast formats send in standard framing.
inline constexpr std::uint8_t kFastHeaderType = common::kHeaderTypeFixed;

// Offsets in the FAST SAVE 64 loader that depend on the program being sent.
inline constexpr std::size_t kPatchLastByteInverted = 31;
inline constexpr std::size_t kPatchEndMinusOneA = 33;  // low, high
inline constexpr std::size_t kPatchEndMinusOneB = 52;  // low, high
inline constexpr std::size_t kPatchLastByte = 59;
inline constexpr std::size_t kPatchEndLow = 66;
inline constexpr std::size_t kPatchEndHigh = 74;

inline constexpr int kTurboPilotLength = 256;
inline constexpr std::uint8_t kTurboPilotByte = 0x02;
inline constexpr std::uint8_t kTurboSyncFirst = 0x09;
// The machine keeps 16 name bytes of a header; the turbo header stores the loader behind them.
inline constexpr std::size_t kTurboHeaderNameLength = common::kHeaderShownNameSize;

// Test Esc, then eight pulses, least significant bit first; no marker and no parity.
void EmitTurboByte(Writer& w, std::uint8_t value);
// Pilot, sync, addresses, data, additive checksum and trailer; then the drain.
void EmitTurboBlock(Writer& w);
TapeHeaderBlock BuildTurboHeader(std::string_view name, bool vic20);
std::array<std::uint8_t, kFastSaveLoaderSize> PatchedFastSaveLoader(std::uint16_t endAddress,
                                                                    std::uint8_t lastByte);
// Turbo form with TurboMode, fast-save form without.
void EmitLoaderSection(Writer& w);

}  // namespace writer
