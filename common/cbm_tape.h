// The Commodore cassette format, as tapeout writes it and tapeget reads it, and the two file
// containers that carry it on a PC (TAP and WAV). Each fact stands here once.
//
// The signal is a train of pulses; a pulse is one whole cycle of the signal (two half-periods).
// Three standard lengths, short < medium < long, make up every symbol, two pulses each:
//   bit 0        short, medium          byte marker   long, medium
//   bit 1        medium, short          end marker    long, short (C16/+4: medium, short)
// A byte on tape is its marker, eight data bits least significant first, then one bit that makes
// the number of 1 bits among the nine odd: 20 pulses.
//
// A block copy is: a leader of short pulses, nine countdown bytes (89h..81h for the first copy,
// 09h..01h for the repeat), the block's data bytes, their XOR checksum as one more byte, the end
// marker. Every block is sent twice:
//   leader, countdown, block, gap, countdown, block again, trailer
// where the gap and the trailer are short stretches of short pulses (on the C16/+4 the gap holds
// one longer separator pulse). A transfer is a header pair (the 192-byte header block below), a
// pause, and the program pair.
//
// Header block, 192 bytes:
//   0 type (1 BASIC program, 2 data block, 3 program at a fixed address, 4 SEQ file, 5 end of
//     tape)   1 start address   3 end address (the one after the last byte)   5 the name, padded
//     with spaces to the end of the block
//
// Lengths are given per machine as timing rows: the half-periods in PC timer clocks (for the
// printer port) and the whole pulse as a code in units of 8 C64 cycles (for the WAV file). A TAP
// file counts in the cycles of the machine it is for, so a VIC20 or C16/+4 TAP takes its codes
// from the half-periods, in that machine's clock; a PET tape keeps the C64's codes, which its
// 1 MHz clock plays 1.5 % short, well within what its loader takes.
//
// TAP file ("C64-TAPE-RAW"), little-endian:
//   0 signature (12)   12 version   13 platform (0 C64, 1 VIC20, 2 C16/+4, 3 PET)   14 video
//   standard (0 PAL)   15 reserved   16 length of the pulse data (32 bits)   20 one byte per
//   pulse, in units of 8 cycles of that platform's clock. In version 0 a 0 byte is a stretch
//   without pulses; from version 1 on a 0 byte is followed by that stretch's length in cycles, 24
//   bits. Emulators play C16/+4 tapes only from version 1 on.
//
// WAV file as tapeout writes it: the 44-byte RIFF header of 8-bit mono PCM at 44100 Hz (RIFF
// size at 4, data size at 40), then unsigned 8-bit samples around 128. tapeget looks only at the
// words "RIFF" and "WAVEfmt", the low bytes of the channel count (22) and of the block alignment
// (32), and the sample rate (24); its samples start at byte 64.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/ports.h"

namespace common {

// --- Units ----------------------------------------------------------------------------------

// A pulse code: one whole pulse in TAP units of 8 Commodore cycles, as a TAP byte stores it; 16
// bits, since a speed-adjusted code reaches 256. (Half-periods count timer clocks, see the rows.)
using PulseCode = std::uint16_t;

// --- Pulses and symbols ---------------------------------------------------------------------

enum class PulseKind : std::uint8_t { Short, Medium, Long, Separator, TurboShort, TurboLong };
inline constexpr std::size_t kPulseKindCount = 6;

using Symbol = std::array<PulseKind, 2>;
inline constexpr Symbol kBit0 = {PulseKind::Short, PulseKind::Medium};
inline constexpr Symbol kBit1 = {PulseKind::Medium, PulseKind::Short};
inline constexpr Symbol kByteMarker = {PulseKind::Long, PulseKind::Medium};
inline constexpr Symbol kEndMarker = {PulseKind::Long, PulseKind::Short};
inline constexpr Symbol kC16EndMarker = {PulseKind::Medium, PulseKind::Short};

inline constexpr int kDataBitsPerByte = 8;
inline constexpr int kPulsesPerByte = 20;  // marker, eight data bits, parity

// The parity bit that makes the number of 1 bits among the data bits and itself odd.
constexpr bool ParityBit(std::uint8_t value) {
  return (std::popcount(value) & 1) == 0;
}

// --- Countdown, leaders, gaps ---------------------------------------------------------------

inline constexpr int kCountdownLength = 9;
inline constexpr std::uint8_t kCountdownFirst = 0x89;
inline constexpr std::uint8_t kCountdownRepeatMask = 0x7F;  // the repeat's countdown: bit 7 clear

// Countdown byte i (0..8) of the first copy or of the repeat.
constexpr std::uint8_t CountdownByte(int i, bool repeat) {
  const auto value = static_cast<std::uint8_t>(kCountdownFirst - i);
  return repeat ? static_cast<std::uint8_t>(value & kCountdownRepeatMask) : value;
}

// Leader and gap lengths, in short pulses.
inline constexpr std::uint16_t kFirstHeaderLeader = 27136;  // before the first header
inline constexpr std::uint16_t kBlockLeader = 5376;         // program, loader, later headers
inline constexpr std::uint16_t kGapLeader = 79;             // between the two copies
inline constexpr std::uint16_t kTrailerLeader = 80;         // after the repeat
inline constexpr std::uint16_t kC16Leader = 16386;          // every C16/+4 leader
inline constexpr std::uint16_t kC16GapBeforeSeparator = 192;
inline constexpr std::uint16_t kC16GapAfterSeparator = 238;
inline constexpr std::uint16_t kC16TrailerLeader = 193;

// The pulse between the two copies of a C16/+4 block: in no timing row, never speed-adjusted.
inline constexpr std::uint16_t kSeparatorHalfPeriod = 448;  // timer clocks, both halves
inline constexpr std::uint8_t kSeparatorCode = 92;          // TAP units

// A pause between sections in a version 0 TAP: this many zero bytes; and the file's trailer.
inline constexpr std::uint16_t kPauseZeros = 17;
inline constexpr std::uint16_t kC16PauseZeros = 29;
inline constexpr std::uint16_t kTrailerZeros = 20;
// The same pause played live, in BIOS-wait steps of 65,536 microseconds (longer after a C16/+4
// header, whose loader needs the time).
inline constexpr std::uint16_t kPauseWaitSteps = 5;
inline constexpr std::uint16_t kC16HeaderPauseWaitSteps = 8;

// --- The header block -----------------------------------------------------------------------

inline constexpr std::size_t kHeaderBlockSize = 192;
inline constexpr std::size_t kHeaderTypeOffset = 0;
inline constexpr std::size_t kHeaderStartOffset = 1;
inline constexpr std::size_t kHeaderEndOffset = 3;
inline constexpr std::size_t kHeaderNameOffset = 5;
inline constexpr std::size_t kHeaderNameRoom = kHeaderBlockSize - kHeaderNameOffset;  // 187
inline constexpr std::size_t kHeaderShownNameSize = 16;  // what the machines show and load by
inline constexpr std::uint8_t kHeaderPad = 0x20;

inline constexpr std::uint8_t kHeaderTypeBasic = 1;
inline constexpr std::uint8_t kHeaderTypeDataBlock = 2;
inline constexpr std::uint8_t kHeaderTypeFixed = 3;
inline constexpr std::uint8_t kHeaderTypeSeq = 4;
inline constexpr std::uint8_t kHeaderTypeEndOfTape = 5;

struct TapeHeaderBlock {
  std::array<std::uint8_t, kHeaderBlockSize> bytes{};

  std::uint8_t Type() const { return bytes[kHeaderTypeOffset]; }
  std::uint16_t Start() const;
  std::uint16_t End() const;
  // The first 16 name bytes as stored, padding included.
  std::string ShownName() const;
  bool IsProgram() const { return Type() == kHeaderTypeBasic || Type() == kHeaderTypeFixed; }
};

// Type, addresses, then the name's first 187 characters and spaces to the end of the block.
TapeHeaderBlock MakeTapeHeaderBlock(std::uint8_t type, std::uint16_t start, std::uint16_t end,
                                    std::string_view name);
// Bytes the input does not hold count as zero.
TapeHeaderBlock ParseTapeHeaderBlock(std::span<const std::uint8_t> bytes);

// --- Timing rows ----------------------------------------------------------------------------

// Half-periods in timer clocks (1,193,182 Hz), codes in TAP units (8 Commodore cycles).
struct MachineTiming {
  std::uint8_t set;
  std::uint16_t shortFirst, shortSecond;
  std::uint16_t mediumFirst, mediumSecond;
  std::uint16_t longFirst, longSecond;
  std::uint8_t shortCode, mediumCode, longCode;
};

struct TurboTiming {
  std::uint8_t set;
  std::uint16_t shortHalf, longHalf;  // both halves of a turbo pulse are equal
  std::uint8_t shortCode, longCode;
};

inline constexpr std::uint8_t kTimingC64 = 1;
inline constexpr std::uint8_t kTimingVic20 = 2;
inline constexpr std::uint8_t kTimingPet = 3;
inline constexpr std::uint8_t kTimingC16 = 4;
inline constexpr std::uint8_t kTimingFastCbm = 5;
inline constexpr std::uint8_t kTimingTurboVic = 9;
inline constexpr std::uint8_t kTimingTurbo64 = 10;

// The C64 and VIC20 short pulses have halves one tick apart: an odd total the timer cannot split.
inline constexpr std::array<MachineTiming, 5> kMachineTimings = {{
    {kTimingC64, 230, 231, 320, 320, 422, 422, 47, 65, 87},
    {kTimingVic20, 187, 186, 268, 268, 354, 354, 39, 55, 72},
    {kTimingPet, 214, 214, 304, 304, 404, 404, 44, 62, 83},
    {kTimingC16, 282, 282, 570, 570, 1105, 1105, 58, 116, 228},
    {kTimingFastCbm, 132, 132, 180, 180, 230, 230, 27, 36, 46},
}};

inline constexpr std::array<TurboTiming, 2> kTurboTimings = {{
    {kTimingTurboVic, 112, 180, 22, 36},
    {kTimingTurbo64, 124, 202, 25, 40},
}};

const MachineTiming* FindMachineTiming(std::uint8_t set);
const TurboTiming* FindTurboTiming(std::uint8_t set);

// --- TAP files ------------------------------------------------------------------------------

inline constexpr std::string_view kTapSignature = "C64-TAPE-RAW";
// What emulators' tools write for C16/+4 tapes: the same format, for that machine unless the
// platform byte names another.
inline constexpr std::string_view kTapSignatureC16 = "C16-TAPE-RAW";
inline constexpr std::size_t kTapVersionOffset = 12;
inline constexpr std::size_t kTapPlatformOffset = 13;
inline constexpr std::size_t kTapVideoOffset = 14;
inline constexpr std::size_t kTapLengthOffset = 16;
inline constexpr std::size_t kTapHeaderSize = 20;
inline constexpr std::size_t kTapLongPauseSize = 3;  // the 24-bit length after a 0 (version 1+)
inline constexpr std::uint32_t kTapLongestStretch = 0xFFFFFF;  // cycles one such 0 can stand for

// Version 0 counts its stretches in zero bytes, version 1 in cycles; 2 stores half-waves.
inline constexpr std::uint8_t kTapVersionZeroBytes = 0;
inline constexpr std::uint8_t kTapVersionStretches = 1;
inline constexpr std::uint8_t kTapVersionHalfWaves = 2;

inline constexpr std::uint8_t kTapPlatformC64 = 0;
inline constexpr std::uint8_t kTapPlatformVic20 = 1;
inline constexpr std::uint8_t kTapPlatformC16 = 2;
inline constexpr std::uint8_t kTapPlatformPet = 3;
inline constexpr std::uint8_t kTapVideoPal = 0;
inline constexpr std::uint8_t kTapVideoNtsc = 1;

// Processor clocks in Hz: a TAP file counts its pulses in the cycles of the machine it is for,
// and the timing rows' codes are the C64's (PAL). The PET has one clock whatever its screen.
inline constexpr std::uint32_t kClockC64Pal = 985248;
inline constexpr std::uint32_t kClockC64Ntsc = 1022727;
inline constexpr std::uint32_t kClockVic20Pal = 1108405;
inline constexpr std::uint32_t kClockVic20Ntsc = 1022727;
inline constexpr std::uint32_t kClockC16Pal = 886724;
inline constexpr std::uint32_t kClockC16Ntsc = 894886;
inline constexpr std::uint32_t kClockPet = 1000000;

// The clock a TAP file of this platform and video standard counts in (any standard but NTSC is
// taken for PAL); 0 for a platform byte that names no machine.
constexpr std::uint32_t TapPlatformClock(std::uint8_t platform, std::uint8_t video) {
  const bool ntsc = video == kTapVideoNtsc;
  switch (platform) {
    case kTapPlatformC64:
      return ntsc ? kClockC64Ntsc : kClockC64Pal;
    case kTapPlatformVic20:
      return ntsc ? kClockVic20Ntsc : kClockVic20Pal;
    case kTapPlatformC16:
      return ntsc ? kClockC16Ntsc : kClockC16Pal;
    case kTapPlatformPet:
      return kClockPet;
    default:
      return 0;
  }
}

// The half-periods are real time, counted by the PC's timer; a TAP unit is 8 cycles.
inline constexpr std::uint32_t kHalfPeriodClock = pc::kTimerInputClock;
inline constexpr std::uint32_t kCyclesPerTapUnit = 8;

// A pulse of `timerClocks` (both halves together) as a code in units of 8 cycles of a `clock` Hz
// machine, to the nearest unit.
constexpr PulseCode TapCodeOfPulse(std::uint32_t timerClocks, std::uint32_t clock) {
  const std::uint64_t unit = std::uint64_t{kHalfPeriodClock} * kCyclesPerTapUnit;
  return static_cast<PulseCode>((std::uint64_t{timerClocks} * clock + unit / 2) / unit);
}

enum class TapHeaderCheck : std::uint8_t {
  Valid,     // the signature and a whole 20-byte header
  NotTap,    // the signature is missing
  TooShort,  // the signature, but the file ends inside the header
};

struct TapHeader {
  TapHeaderCheck check = TapHeaderCheck::NotTap;
  std::uint8_t version = 0;
  std::uint8_t platform = 0;  // with the C16 signature, the C16/+4 for a platform byte of 0
  std::uint8_t video = 0;
  std::uint32_t length = 0;  // the length field as stored
};

// `bytes` from the start of the file (as much of it as was read, 20 bytes are enough).
TapHeader ParseTapHeader(std::span<const std::uint8_t> bytes);
// The 20 bytes of a new file: signature, version, platform, video standard, length.
std::array<std::uint8_t, kTapHeaderSize> MakeTapHeader(std::uint8_t version,
                                                       std::uint8_t platform = kTapPlatformC64,
                                                       std::uint8_t video = kTapVideoPal,
                                                       std::uint32_t length = 0);
// Sets the length field for a file of `fileSize` bytes: everything after the header.
void PatchTapLength(std::span<std::uint8_t> header, std::uint64_t fileSize);

// --- WAV files ------------------------------------------------------------------------------

inline constexpr std::size_t kWavHeaderSize = 44;  // as written
inline constexpr std::size_t kWavRiffSizeOffset = 4;
inline constexpr std::size_t kWavFormOffset = 8;  // "WAVEfmt"
inline constexpr std::size_t kWavChannelsOffset = 22;
inline constexpr std::size_t kWavSampleRateOffset = 24;
inline constexpr std::size_t kWavBlockAlignOffset = 32;
inline constexpr std::size_t kWavDataSizeOffset = 40;
inline constexpr std::size_t kWavReaderDataOffset = 64;  // where tapeget's samples begin
inline constexpr std::uint32_t kWavWriterRate = 44100;
inline constexpr std::uint8_t kWavCentre = 128;

// What one zero code stands for in time. The WAV sink plays it as 9201 virtual samples, 11 of
// which make one written sample at 44100 Hz: 18.97 ms, and the printer port's pauses (5 and 8
// BIOS-wait steps for 17 and 29 zero codes) agree. Emulators take a version 0 zero byte for about
// 20,000 cycles, much the same time.
inline constexpr std::uint32_t kZeroCodeVirtualSamples = 9201;
inline constexpr std::uint32_t kVirtualSamplesPerWritten = 11;

// `zeroCodes` zero codes as the cycles of a `clock` Hz machine, to the nearest cycle.
constexpr std::uint64_t StretchCycles(std::uint32_t zeroCodes, std::uint32_t clock) {
  const std::uint64_t perSecond = std::uint64_t{kVirtualSamplesPerWritten} * kWavWriterRate;
  return (std::uint64_t{zeroCodes} * kZeroCodeVirtualSamples * clock + perSecond / 2) / perSecond;
}

// The header tapeout writes, with both size fields 0 until patched: PCM, mono, 8 bits (tapeget's
// recording of the sound card: 16 bits, in the card's channels).
std::array<std::uint8_t, kWavHeaderSize> MakeWavHeader(std::uint32_t sampleRate = kWavWriterRate,
                                                       std::uint16_t channels = 1,
                                                       std::uint16_t bitsPerSample = 8);
// Sets the RIFF size and the data size for a file of `fileSize` bytes.
void PatchWavSizes(std::span<std::uint8_t> header, std::uint64_t fileSize);

enum class WavHeaderCheck : std::uint8_t {
  Valid,
  NotWav,       // "RIFF" or "WAVEfmt" missing
  NotMono8Bit,  // channel count or block alignment (low bytes) not 1
};

struct WavHeader {
  WavHeaderCheck check = WavHeaderCheck::NotWav;
  std::uint32_t sampleRate = 0;  // the whole field
};

// `bytes` from the start of the file; bytes it does not hold count as zero.
WavHeader ParseWavHeader(std::span<const std::uint8_t> bytes);

}  // namespace common
