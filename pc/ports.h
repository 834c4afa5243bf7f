// I/O port numbers, register bits and scan codes of the PC the programs were written for.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// Interval timer (8253/8254), channel 0 and the mode register.
inline constexpr std::uint16_t kPortTimer0 = 0x40;
inline constexpr std::uint16_t kPortTimerMode = 0x43;
inline constexpr std::uint8_t kTimerModeChannel0Rate = 0x34;  // ch 0, lo/hi byte, mode 2, binary
inline constexpr std::uint8_t kTimerLatchChannel0 = 0x00;     // counter latch command for ch 0
inline constexpr std::uint32_t kTimerInputClock = 1193182;    // Hz

// Keyboard controller data port: last scan code; bit 7 set on release.
inline constexpr std::uint16_t kPortKeyboardData = 0x60;
inline constexpr std::uint8_t kScanReleaseBit = 0x80;

// Speaker gate: bit 1 drives the speaker's data line.
inline constexpr std::uint16_t kPortSpeaker = 0x61;
inline constexpr std::uint8_t kSpeakerData = 0x02;

// VGA.
inline constexpr std::uint16_t kPortDacPixelMask = 0x3C6;
inline constexpr std::uint16_t kPortInputStatus = 0x3DA;
inline constexpr std::uint8_t kInputStatusBlanking = 0x01;  // display disabled (any blanking)
inline constexpr std::uint8_t kInputStatusRetrace = 0x08;   // vertical retrace

// Printer ports: data at base, status at base + 1, control at base + 2.
inline constexpr std::uint16_t kLpt1Base = 0x378;
inline constexpr std::uint16_t kLpt2Base = 0x278;
inline constexpr std::uint16_t kLpt3Base = 0x3BC;
// LPT1, LPT2, LPT3 in order: the standard base of each port number.
inline constexpr std::array<std::uint16_t, 3> kPrinterPortBases = {kLpt1Base, kLpt2Base, kLpt3Base};
inline constexpr std::uint8_t kDataTapeLine = 0x02;      // D1: the tape signal written
inline constexpr std::uint8_t kStatusSense = 0x20;       // paper end: recorder keys, 0 = keys down
inline constexpr std::uint8_t kStatusTapeSignal = 0x40;  // ack: the tape signal read

// Scan codes the programs act on.
inline constexpr std::uint8_t kScanEsc = 0x01;
inline constexpr std::uint8_t kScanEnter = 0x1C;
inline constexpr std::uint8_t kScanSpace = 0x39;
inline constexpr std::uint8_t kScanUp = 0x48;
inline constexpr std::uint8_t kScanDown = 0x50;
inline constexpr std::uint8_t kScanLeft = 0x4B;
inline constexpr std::uint8_t kScanRight = 0x4D;
inline constexpr std::uint8_t kScanKeypadMinus = 0x4A;
inline constexpr std::uint8_t kScanKeypadPlus = 0x4E;
inline constexpr std::uint8_t kScanBackspace = 0x0E;

// Video segments.
inline constexpr std::uint16_t kSegmentMonoText = 0xB000;
inline constexpr std::uint16_t kSegmentColourText = 0xB800;
inline constexpr std::uint16_t kSegmentGraphics = 0xA000;

}  // namespace pc
