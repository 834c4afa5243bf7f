// The standard Commodore cassette format as tapeout writes it.
//
// Pulses come in three lengths, short (S), medium (M) and long (L), per machine. Two pulses make
// a symbol: bit 0 = S M, bit 1 = M S, byte marker = L M, end marker = L S (M S on the C16/+4).
// A byte is its marker, eight data bits from the least significant up, and a parity bit that
// makes the count of ones among the nine odd: 20 pulses.
//
// A block is framed bytes, then the XOR of them as one more framed byte, then the end marker. It
// is always sent twice:
//
//   leader (N x S) | countdown 89..81 | block | gap (79 x S) | countdown 09..01 | block |
//   trailer (80 x S)
//
// On the C16/+4 every leader is 16386 pulses, the gap is 192 S, one separator pulse and 238 S,
// and the trailer 193 S. A transfer is the header pair (a 192-byte block: type, start, end, name
// padded with spaces), a pause, and the program pair; FAST SAVE 64 puts a loader of its own
// first and sends the program only once.
#include "writer/cbm_encoder.h"

#include <algorithm>

#include "writer/fast_formats.h"

namespace writer {

void StopOnEsc(Writer& w) {
  if (common::EscPressed(w.console)) FinishTransfer(w);
}

void EmitByteMarker(Writer& w) {
  EmitSymbol(w, common::kByteMarker);
}

void EmitEndMarker(Writer& w) {
  EmitSymbol(w, w.settings.C16Gaps ? common::kC16EndMarker : common::kEndMarker);
}

void EmitByte(Writer& w, std::uint8_t value) {
  StopOnEsc(w);
  for (int i = 0; i < common::kDataBitsPerByte; ++i) EmitBit(w, ((value >> i) & 1) != 0);
  EmitBit(w, common::ParityBit(value));
}

void EmitFramedByte(Writer& w, std::uint8_t value) {
  EmitByteMarker(w);
  EmitByte(w, value);
}

void EmitCountdown(Writer& w, bool repeat) {
  for (int i = 0; i < common::kCountdownLength; ++i) {
    EmitFramedByte(w, common::CountdownByte(i, repeat));
  }
}

void EmitLeader(Writer& w, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) {
    EmitPulse(w, PulseKind::Short);
    StopOnEsc(w);
  }
}

void EmitGap(Writer& w) {
  if (!w.settings.C16Gaps) {
    EmitLeader(w, common::kGapLeader);
    return;
  }
  EmitLeader(w, common::kC16GapBeforeSeparator);
  EmitPulse(w, PulseKind::Separator);
  EmitLeader(w, common::kC16GapAfterSeparator);
}

void EmitTrailer(Writer& w) {
  EmitLeader(w, w.settings.C16Gaps ? common::kC16TrailerLeader : common::kTrailerLeader);
}

void EmitDataBlock(Writer& w, std::span<const std::uint8_t> bytes, BlockLabel label) {
  const bool countDown = label == BlockLabel::Program;
  w.encoder.checksum = 0;
  std::size_t left = bytes.size();
  for (const std::uint8_t value : bytes) {
    EmitFramedByte(w, value);
    w.encoder.checksum ^= value;
    --left;
    if (countDown) ShowRemaining(w, left);
  }
  EmitFramedByte(w, w.encoder.checksum);
  EmitEndMarker(w);
}

void EmitBlockPair(Writer& w, std::span<const std::uint8_t> bytes, std::uint16_t leader,
                   BlockLabel label, int copies) {
  AnnounceCopy(w, label, copies);
  EmitLeader(w, leader);
  EmitCountdown(w, false);
  EmitDataBlock(w, bytes, label);
  EmitGap(w);
  if (copies > 1) {
    AnnounceCopy(w, label, copies);
    EmitCountdown(w, true);
    EmitDataBlock(w, bytes, label);
    EmitTrailer(w);
  }
  SinkDrain(w);
}

void EmitHeaderBlock(Writer& w, const TapeHeaderBlock& header) {
  EmitDataBlock(w, header.bytes, BlockLabel::Header);
}

void EmitHeaderPair(Writer& w, const TapeHeaderBlock& header) {
  w.encoder.CopyNumber = 1;
  const std::uint16_t leader =
      w.settings.C16Gaps ? common::kC16Leader : w.encoder.headerLeaderCount;
  EmitBlockPair(w, header.bytes, leader, BlockLabel::Header, kBlockCopies);
}

namespace {

// The program's bytes without the load-address slot; empty when only the slot was loaded.
std::span<const std::uint8_t> ProgramBytes(const Writer& w) {
  const std::size_t count = std::min<std::size_t>(w.image.ByteCount, w.image.ProgramBuffer.size());
  if (count <= common::kPrgLoadAddressSize) return {};
  return std::span<const std::uint8_t>(w.image.ProgramBuffer)
      .subspan(common::kPrgLoadAddressSize, count - common::kPrgLoadAddressSize);
}

}  // namespace

void EmitProgramBlock(Writer& w) {
  EmitDataBlock(w, ProgramBytes(w), BlockLabel::Program);
}

void EmitProgramPair(Writer& w) {
  const std::uint16_t leader = w.settings.C16Gaps ? common::kC16Leader : common::kBlockLeader;
  // The FAST SAVE 64 loader ends the load with the first copy's last byte.
  EmitBlockPair(w, ProgramBytes(w), leader, BlockLabel::Program,
                w.settings.FastSave64 ? 1 : kBlockCopies);
}

void PauseBetweenSections(Writer& w, common::BiosWaitSteps wait) {
  EmitPause(w, {wait, w.settings.C16Gaps ? common::kC16PauseZeros : common::kPauseZeros});
}

void BeginTransfer(Writer& w) {
  WaitForRecorder(w);
  ++w.encoder.ProgressRow;
}

void RunStandardTransfer(Writer& w) {
  w.encoder.TurboMode = false;
  BeginTransfer(w);
  const ProgramImage& image = w.image;
  if (!w.settings.FastSave64) {
    EmitHeaderPair(w, common::MakeTapeHeaderBlock(w.settings.HeaderFileType, image.StartAddress,
                                                  image.EndAddress, image.TapeName));
    PauseBetweenSections(w, w.settings.C16Gaps ? kC16HeaderPause : kSectionPause);
  } else {
    w.settings.HeaderFileType = kFastHeaderType;
    EmitLoaderSection(w);
    w.encoder.headerLeaderCount = common::kBlockLeader;
    PauseBetweenSections(w, kSectionPause);
    // The loader loads the next program on the tape whatever its name, so this header needs none.
    EmitHeaderPair(w, common::MakeTapeHeaderBlock(w.settings.HeaderFileType, image.StartAddress,
                                                  image.EndAddress, {}));
    PauseBetweenSections(w, kSectionPause);
  }
  ++w.encoder.ProgressRow;
  w.encoder.CopyNumber = 1;
  EmitProgramPair(w);
  FinishTransfer(w);
}

}  // namespace writer
