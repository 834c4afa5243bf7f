// The fast formats.
//
// TURBO TAPE 64 and TURBO TAPE VIC: a standard header pair whose block carries the turbo loader
// in place of most of the name padding (type 3, start $032C, end $033C, 16 name bytes, 171 loader
// bytes at $0351 in the cassette buffer), a pause, a standard block pair with the 16-byte stub
// that starts the loader, a pause, and then the program as one turbo block:
//
//   one turbo short | pilot: 256 x 02 | sync: 09 .. 01 | start, end (low, high) | data |
//   sum of the data | six trailer pulses
//
// A turbo byte is eight pulses, least significant bit first, short for 0 and long for 1, with no
// marker and no parity; the block is sent once and has no standard leader.
//
// FAST SAVE 64: a header pair for a 93-byte loader at $02A7-$0303 (type 3, the program's name), a
// standard block pair with that loader, patched for the program's end address and last byte, then
// a header pair with no name and the program sent once. The loader watches the last byte arrive
// and ends the load there, so the repeat copy would never be read.
#include "writer/fast_formats.h"

#include <algorithm>

namespace writer {
namespace {

constexpr std::uint16_t kTurboHeaderStart = kTurboStubStart;
constexpr std::uint16_t kTurboHeaderEnd = kTurboStubEnd;

constexpr std::array<PulseKind, common::kTurboTrailerPulses> kTurboTrailerC64 = {
    PulseKind::TurboShort, PulseKind::TurboLong,  PulseKind::TurboLong,
    PulseKind::TurboShort, PulseKind::TurboShort, PulseKind::TurboShort};
constexpr std::array<PulseKind, common::kTurboTrailerPulses> kTurboTrailerVic20 = {
    PulseKind::TurboLong,  PulseKind::TurboLong, PulseKind::TurboLong,
    PulseKind::TurboShort, PulseKind::TurboLong, PulseKind::TurboLong};

std::uint8_t Low(std::uint16_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t High(std::uint16_t value) {
  return static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

void EmitTurboByte(Writer& w, std::uint8_t value) {
  StopOnEsc(w);
  for (int i = 0; i < 8; ++i) {
    EmitPulse(w, ((value >> i) & 1) != 0 ? PulseKind::TurboLong : PulseKind::TurboShort);
  }
}

// The progress display stands still here: the turbo pulses leave the least time between
// hand-overs of any encoding.
void EmitTurboBlock(Writer& w) {
  const ProgramImage& image = w.image;
  EmitPulse(w, PulseKind::TurboShort);
  for (int i = 0; i < kTurboPilotLength; ++i) EmitTurboByte(w, kTurboPilotByte);
  for (int i = 0; i < common::kTurboSyncLength; ++i) {
    EmitTurboByte(w, static_cast<std::uint8_t>(kTurboSyncFirst - i));
  }
  EmitTurboByte(w, Low(image.StartAddress));
  EmitTurboByte(w, High(image.StartAddress));
  EmitTurboByte(w, Low(image.EndAddress));
  EmitTurboByte(w, High(image.EndAddress));
  std::uint8_t sum = 0;
  const std::size_t count = std::min<std::size_t>(image.ByteCount, image.ProgramBuffer.size());
  for (std::size_t i = common::kPrgLoadAddressSize; i < count; ++i) {
    const std::uint8_t value = image.ProgramBuffer[i];
    EmitTurboByte(w, value);
    sum = static_cast<std::uint8_t>(sum + value);
  }
  EmitTurboByte(w, sum);
  for (const PulseKind kind : w.settings.TurboVic ? kTurboTrailerVic20 : kTurboTrailerC64) {
    EmitPulse(w, kind);
  }
  SinkDrain(w);
}

// The Commodore's ROM keeps a loaded header at $033C-$03FB, so the bytes after the 16 name
// characters land at $0351 and the stub only has to jump there.
TapeHeaderBlock BuildTurboHeader(std::string_view name, bool vic20) {
  TapeHeaderBlock header = common::MakeTapeHeaderBlock(
      kFastHeaderType, kTurboHeaderStart, kTurboHeaderEnd, name.substr(0, kTurboHeaderNameLength));
  const auto& loader = vic20 ? kTurboLoaderVic20 : kTurboLoaderC64;
  std::copy(loader.begin(), loader.end(), header.bytes.begin() + common::kTurboLoaderOffset);
  return header;
}

// The loader arms itself by writing the inverted last byte at end - 1 and waits for the real one
// to arrive there, then sets BASIC's end pointers to the end address.
std::array<std::uint8_t, kFastSaveLoaderSize> PatchedFastSaveLoader(std::uint16_t endAddress,
                                                                    std::uint8_t lastByte) {
  std::array<std::uint8_t, kFastSaveLoaderSize> loader = kFastSaveLoader;
  const auto lastAddress = static_cast<std::uint16_t>(endAddress - 1);
  loader[kPatchLastByteInverted] = static_cast<std::uint8_t>(lastByte ^ 0xFF);
  loader[kPatchEndMinusOneA] = Low(lastAddress);
  loader[kPatchEndMinusOneA + 1] = High(lastAddress);
  loader[kPatchEndMinusOneB] = Low(lastAddress);
  loader[kPatchEndMinusOneB + 1] = High(lastAddress);
  loader[kPatchLastByte] = lastByte;
  loader[kPatchEndLow] = Low(endAddress);
  loader[kPatchEndHigh] = High(endAddress);
  return loader;
}

void EmitLoaderSection(Writer& w) {
  std::array<std::uint8_t, kFastSaveLoaderSize> fastLoader{};
  std::span<const std::uint8_t> block;
  if (w.encoder.TurboMode) {
    block = w.settings.TurboVic ? std::span<const std::uint8_t>(kTurboStubVic20)
                                : std::span<const std::uint8_t>(kTurboStubC64);
  } else {
    // The patch follows the end address the program's header will carry, moved start included.
    fastLoader = PatchedFastSaveLoader(w.image.EndAddress, w.image.LastByte);
    block = fastLoader;
    EmitHeaderPair(w, common::MakeTapeHeaderBlock(w.settings.HeaderFileType, kFastSaveLoaderStart,
                                                  kFastSaveLoaderEnd, w.image.TapeName));
  }
  PauseBetweenSections(w, kSectionPause);
  ++w.encoder.ProgressRow;
  w.encoder.CopyNumber = 1;
  EmitBlockPair(w, block, common::kBlockLeader, BlockLabel::Loader, kBlockCopies);
  w.encoder.ProgressRow += 2;
}

void RunTurboTransfer(Writer& w) {
  w.encoder.TurboMode = true;
  BeginTransfer(w);
  EmitHeaderPair(w, BuildTurboHeader(w.image.TapeName, w.settings.TurboVic));
  EmitLoaderSection(w);
  PauseBetweenSections(w, kSectionPause);
  EmitTurboBlock(w);
  w.encoder.ProgressRow -= 2;
  FinishTransfer(w);
}

}  // namespace writer
