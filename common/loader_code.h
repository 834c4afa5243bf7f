// The constant 6502 blocks of the fast formats, and the few facts of those formats both programs
// use: tapeout puts the blocks on the tape, tapeget recognises a TURBO TAPE or FAST SAVE 64 tape by
// them. Only the FAST SAVE 64 loader is ever changed, and only in a working copy made for each
// transfer (its patched offsets below); these stay as stored.
//
// A turbo header is a standard header block of type 3 for $032C-$033C whose bytes after the 16
// name characters (21..191) are the turbo loader. The turbo block that follows the stub is
//   one turbo short | pilot: 256 x 02 | sync: 09 .. 01 | start, end (low, high) | data |
//   sum of the data modulo 256 | six trailer pulses
// in bytes of eight pulses, least significant bit first, short for 0 and long for 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/cbm_tape.h"

namespace common {

inline constexpr std::size_t kFastSaveLoaderSize = 93;
inline constexpr std::size_t kTurboLoaderSize = 171;
inline constexpr std::size_t kTurboStubSize = 16;

// Where the blocks sit in the Commodore's memory.
inline constexpr std::uint16_t kFastSaveLoaderStart = 0x02A7;
inline constexpr std::uint16_t kFastSaveLoaderEnd = 0x0304;  // exclusive
inline constexpr std::uint16_t kTurboStubStart = 0x032C;
inline constexpr std::uint16_t kTurboStubEnd = 0x033C;  // exclusive

// In the turbo header block: behind the 16 name bytes the machines keep, up to the block's end.
inline constexpr std::size_t kTurboLoaderOffset = kHeaderNameOffset + kHeaderShownNameSize;
static_assert(kTurboLoaderOffset + kTurboLoaderSize == kHeaderBlockSize);

// Offsets in the FAST SAVE 64 loader that depend on the program being sent.
inline constexpr std::size_t kPatchLastByteInverted = 31;
inline constexpr std::size_t kPatchEndMinusOneA = 33;  // low, high
inline constexpr std::size_t kPatchEndMinusOneB = 52;  // low, high
inline constexpr std::size_t kPatchLastByte = 59;
inline constexpr std::size_t kPatchEndLow = 66;
inline constexpr std::size_t kPatchEndHigh = 74;

// True for every offset the patch may change.
constexpr bool IsFastSavePatchOffset(std::size_t offset) {
  return offset == kPatchLastByteInverted || offset == kPatchEndMinusOneA ||
         offset == kPatchEndMinusOneA + 1 || offset == kPatchEndMinusOneB ||
         offset == kPatchEndMinusOneB + 1 || offset == kPatchLastByte || offset == kPatchEndLow ||
         offset == kPatchEndHigh;
}

inline constexpr int kTurboPilotLength = 256;
inline constexpr std::uint8_t kTurboPilotByte = 0x02;
inline constexpr std::uint8_t kTurboSyncFirst = 0x09;  // then down to 0x01
inline constexpr int kTurboSyncLength = 9;
inline constexpr int kTurboTrailerPulses = 6;

extern const std::array<std::uint8_t, kFastSaveLoaderSize> kFastSaveLoader;
extern const std::array<std::uint8_t, kTurboLoaderSize> kTurboLoaderC64;
extern const std::array<std::uint8_t, kTurboStubSize> kTurboStubC64;
extern const std::array<std::uint8_t, kTurboLoaderSize> kTurboLoaderVic20;
extern const std::array<std::uint8_t, kTurboStubSize> kTurboStubVic20;

}  // namespace common
