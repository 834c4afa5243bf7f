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

// The offsets the FAST SAVE 64 patch changes, and the turbo block's pilot and sync: facts tapeget
// recognises the formats by, kept with the loader bytes.
using common::kPatchEndHigh;
using common::kPatchEndLow;
using common::kPatchEndMinusOneA;
using common::kPatchEndMinusOneB;
using common::kPatchLastByte;
using common::kPatchLastByteInverted;
using common::kTurboPilotByte;
using common::kTurboPilotLength;
using common::kTurboSyncFirst;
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
