/*
 * Builds and parses the fixed-layout headers of a tape transfer: the 192-byte tape header block
 * and the TAP and WAV file headers, and looks up timing rows by set number. The functions work on
 * byte arrays and spans in memory and keep no state between calls. The file headers are made with
 * provisional sizes, and the Patch functions fill these in once the file's full size is known. The
 * TAP and WAV parsers report a bad header through the result's check field, whose default already
 * means that the signature is missing.
 */
#include "common/cbm_tape.h"

#include <algorithm>

#include "common/program_files.h"

namespace common {

namespace {

// Reads past the end give 0, so a header cut short fails a comparison with 1 instead of being read
// out of bounds.
std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return offset < bytes.size() ? bytes[offset] : 0;
}

bool TextAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  // This has to come first: std::equal takes its length from the text alone and would run past a
  // shorter input.
  if (bytes.size() < offset + text.size()) return false;
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

constexpr std::string_view kRiff = "RIFF";
constexpr std::string_view kWaveFmt = "WAVEfmt";

}  // namespace

std::uint16_t TapeHeaderBlock::Start() const {
  return ReadWord(bytes, kHeaderStartOffset);
}

std::uint16_t TapeHeaderBlock::End() const {
  return ReadWord(bytes, kHeaderEndOffset);
}

// Takes bytes 5 to 20 of the block; the rest of a longer name stays in the block but is not
// returned.
std::string TapeHeaderBlock::ShownName() const {
  return {bytes.begin() + kHeaderNameOffset,
          bytes.begin() + kHeaderNameOffset + kHeaderShownNameSize};
}

TapeHeaderBlock MakeTapeHeaderBlock(std::uint8_t type, std::uint16_t start, std::uint16_t end,
                                    std::string_view name) {
  TapeHeaderBlock header;
  // The padding covers the whole block, so it must precede the fields, which then overwrite their
  // own bytes.
  header.bytes.fill(kHeaderPad);
  header.bytes[kHeaderTypeOffset] = type;
  WriteWord(header.bytes, kHeaderStartOffset, start);
  WriteWord(header.bytes, kHeaderEndOffset, end);
  // A name longer than the block has room for loses its tail; nothing spills past the block.
  const std::size_t n = std::min(name.size(), kHeaderNameRoom);
  std::copy_n(name.begin(), n, header.bytes.begin() + kHeaderNameOffset);
  return header;
}

// Input beyond 192 bytes is ignored, and the type is not checked here.
TapeHeaderBlock ParseTapeHeaderBlock(std::span<const std::uint8_t> bytes) {
  TapeHeaderBlock header;
  std::copy_n(bytes.begin(), std::min(bytes.size(), kHeaderBlockSize), header.bytes.begin());
  return header;
}

// The result points into the constant table, so it stays valid and is not to be freed. Turbo sets
// have their own table: set 10 gives null here.
const MachineTiming* FindMachineTiming(std::uint8_t set) {
  for (const MachineTiming& row : kMachineTimings) {
    if (row.set == set) return &row;
  }
  return nullptr;
}

const TurboTiming* FindTurboTiming(std::uint8_t set) {
  for (const TurboTiming& row : kTurboTimings) {
    if (row.set == set) return &row;
  }
  return nullptr;
}

TapHeader ParseTapHeader(std::span<const std::uint8_t> bytes) {
  TapHeader header;
  const bool c16 = TextAt(bytes, 0, kTapSignatureC16);
  if (!c16 && !TextAt(bytes, 0, kTapSignature)) return header;
  // Tested after the signature, so 15 bytes that begin with one are TooShort, while 11 bytes are
  // NotTap.
  if (bytes.size() < kTapHeaderSize) {
    header.check = TapHeaderCheck::TooShort;
    return header;
  }
  header.check = TapHeaderCheck::Valid;
  header.version = bytes[kTapVersionOffset];
  header.platform = bytes[kTapPlatformOffset];
  // Such a file's platform byte is mostly left at the C64's 0: the signature says the machine.
  if (c16 && header.platform == kTapPlatformC64) header.platform = kTapPlatformC16;
  header.video = bytes[kTapVideoOffset];
  header.length = ReadLong(bytes, kTapLengthOffset);
  return header;
}

std::array<std::uint8_t, kTapHeaderSize> MakeTapHeader(std::uint8_t version, std::uint8_t platform,
                                                       std::uint8_t video, std::uint32_t length) {
  // Zeroed first, which leaves the reserved byte 15 at 0.
  std::array<std::uint8_t, kTapHeaderSize> header{};
  std::copy(kTapSignature.begin(), kTapSignature.end(), header.begin());
  header[kTapVersionOffset] = version;
  header[kTapPlatformOffset] = platform;
  header[kTapVideoOffset] = video;
  WriteLong(header, kTapLengthOffset, length);
  return header;
}

void PatchTapLength(std::span<std::uint8_t> header, std::uint64_t fileSize) {
  // The length excludes the 20-byte header: a file of 1020 bytes stores 1000.
  WriteLong(header, kTapLengthOffset, static_cast<std::uint32_t>(fileSize - kTapHeaderSize));
}

std::array<std::uint8_t, kWavHeaderSize> MakeWavHeader(std::uint32_t sampleRate,
                                                       std::uint16_t channels,
                                                       std::uint16_t bitsPerSample) {
  constexpr std::uint16_t kFmtChunkSize = 16;
  constexpr std::uint16_t kPcm = 1;
  // Bytes in one sample frame across the channels: 2 channels of 16 bits give 4, and at 44100 Hz
  // 176400 bytes a second.
  const auto blockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
  std::array<std::uint8_t, kWavHeaderSize> h{};
  std::copy(kRiff.begin(), kRiff.end(), h.begin());
  // The RIFF size leaves out the file's first 8 bytes, so a header without samples starts at 36.
  WriteLong(h, kWavRiffSizeOffset, kWavHeaderSize - 8);
  std::copy(kWaveFmt.begin(), kWaveFmt.end(), h.begin() + kWavFormOffset);
  // The chunk name is four characters, "fmt " with a space, which the shared seven-letter text
  // lacks.
  h[kWavFormOffset + kWaveFmt.size()] = ' ';
  WriteLong(h, 16, kFmtChunkSize);
  WriteWord(h, 20, kPcm);
  WriteWord(h, kWavChannelsOffset, channels);
  WriteLong(h, kWavSampleRateOffset, sampleRate);
  WriteLong(h, 28, sampleRate * blockAlign);  // bytes a second
  WriteWord(h, kWavBlockAlignOffset, blockAlign);
  WriteWord(h, 34, bitsPerSample);
  const std::string_view data = "data";
  std::copy(data.begin(), data.end(), h.begin() + 36);
  WriteLong(h, kWavDataSizeOffset, 0);
  return h;
}

// For a file of 1044 bytes the RIFF size becomes 1036 and the data size 1000.
void PatchWavSizes(std::span<std::uint8_t> header, std::uint64_t fileSize) {
  WriteLong(header, kWavRiffSizeOffset, static_cast<std::uint32_t>(fileSize - 8));
  WriteLong(header, kWavDataSizeOffset, static_cast<std::uint32_t>(fileSize - kWavHeaderSize));
}

WavHeader ParseWavHeader(std::span<const std::uint8_t> bytes) {
  WavHeader header;
  if (!TextAt(bytes, 0, kRiff) || !TextAt(bytes, kWavFormOffset, kWaveFmt)) return header;
  // One channel with a block alignment of 1 means 8-bit samples; 16-bit mono has an alignment of 2
  // and is turned down.
  if (ByteAt(bytes, kWavChannelsOffset) != 1 || ByteAt(bytes, kWavBlockAlignOffset) != 1) {
    header.check = WavHeaderCheck::NotMono8Bit;
    return header;
  }
  header.check = WavHeaderCheck::Valid;
  // The rate is gathered byte by byte into four zeroed bytes, so a file ending inside the field
  // still gives ReadLong a whole one.
  std::array<std::uint8_t, 4> rate{};
  for (std::size_t i = 0; i < rate.size(); ++i) rate[i] = ByteAt(bytes, kWavSampleRateOffset + i);
  header.sampleRate = ReadLong(rate, 0);
  return header;
}

}  // namespace common
