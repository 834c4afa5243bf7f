/*
 * Converts between raw bytes and the P00 and T64 header and entry structs. A struct holds its
 * bytes exactly as laid out on disk, and its getters and setters decode or encode a field at a
 * fixed offset on demand, so there is no second copy to keep in step. Parsing goes through
 * CopyPadded, which makes a full-size array of any input; building starts from zeroed bytes and
 * lays text in with PutText.
 */
#include "common/program_files.h"

#include <algorithm>
#include <cstring>

namespace common {

// Low byte first: the bytes 01 08 give 0x0801. The caller must make sure that offset + 1 lies
// inside the span; the getters below do so by reading fixed offsets of full-size arrays.
std::uint16_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
std::uint32_t ReadLong(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(ReadWord(bytes, offset)) |
         (static_cast<std::uint32_t>(ReadWord(bytes, offset + 2)) << 16);
}
void WriteWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
void WriteLong(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  WriteWord(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  WriteWord(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

namespace {

// Longer input is cut to N bytes and shorter input leaves the zeros of out{} in place, so a caller
// may pass the whole rest of an image.
template <std::size_t N>
std::array<std::uint8_t, N> CopyPadded(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), N), out.begin());
  return out;
}

std::string Text(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes of the field behind the text keep what they held, so the padding must be there first:
// zeros from a fresh struct, or blanks from std::fill. Longer text is cut.
void PutText(std::span<std::uint8_t> field, std::string_view text) {
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

}  // namespace

bool P00Header::SignatureValid() const {
  return std::memcmp(bytes.data() + kP00SignatureOffset, kP00Signature, kP00SignatureSize) == 0;
}

std::string P00Header::Name() const {
  const auto field = std::span(bytes).subspan(kP00NameOffset, kP00NameSize);
  // Without a zero in the field, find returns its end and the name is all 16 bytes.
  return Text(field.first(std::find(field.begin(), field.end(), 0) - field.begin()));
}

bool T64Header::SignatureValid() const {
  return std::memcmp(bytes.data(), kT64Signature, kT64SignatureCheckedSize) == 0;
}
std::uint16_t T64Header::Version() const {
  return ReadWord(bytes, kT64VersionOffset);
}
std::uint16_t T64Header::DirectorySize() const {
  return ReadWord(bytes, kT64DirectorySizeOffset);
}
std::uint16_t T64Header::UsedEntries() const {
  return ReadWord(bytes, kT64UsedEntriesOffset);
}
std::size_t T64Header::DirectoryLength() const {
  // A size word of 0x0164 has the low byte 100 and gives 99; 0x0100 gives 0. The cap also keeps
  // ParseT64Directory inside its entry array.
  return std::min<std::size_t>(DirectorySize() & 0xFF, kT64MaxEntries);
}
std::string T64Header::Title() const {
  return Text(std::span(bytes).subspan(kT64TitleOffset, kT64TitleSize));
}
void T64Header::SetDirectorySize(std::uint16_t entries) {
  WriteWord(bytes, kT64DirectorySizeOffset, entries);
}
void T64Header::SetUsedEntries(std::uint16_t entries) {
  WriteWord(bytes, kT64UsedEntriesOffset, entries);
}

std::uint8_t T64Entry::EntryType() const {
  return bytes[kT64EntryTypeOffset];
}
std::uint8_t T64Entry::FileType() const {
  return bytes[kT64FileTypeOffset];
}
std::uint16_t T64Entry::Start() const {
  return ReadWord(bytes, kT64StartOffset);
}
std::uint16_t T64Entry::End() const {
  return ReadWord(bytes, kT64EndOffset);
}
std::uint32_t T64Entry::DataOffset() const {
  return ReadLong(bytes, kT64DataOffsetOffset);
}
std::string T64Entry::Name() const {
  return Text(std::span(bytes).subspan(kT64NameOffset, kT64NameSize));
}

P00Header ParseP00Header(std::span<const std::uint8_t> bytes) {
  return {CopyPadded<kP00HeaderSize>(bytes)};
}

T64Header ParseT64Header(std::span<const std::uint8_t> bytes) {
  return {CopyPadded<kT64HeaderSize>(bytes)};
}

T64Entry ParseT64Entry(std::span<const std::uint8_t> bytes) {
  return {CopyPadded<kT64EntrySize>(bytes)};
}

T64Directory ParseT64Directory(std::span<const std::uint8_t> bytes) {
  T64Directory dir;
  dir.header = ParseT64Header(bytes);
  dir.imageSize = bytes.size();
  for (std::size_t k = 0; k < dir.header.DirectoryLength(); ++k) {
    const std::size_t at = kT64HeaderSize + k * kT64EntrySize;
    // subspan must not start beyond the image. An entry cut off by the end is kept, filled up with
    // zeros: in an image of 100 bytes, k = 1 starts at 96 and has four real bytes, and k = 2 at
    // 128 ends the loop.
    if (at >= bytes.size()) break;
    dir.entries[k] = ParseT64Entry(bytes.subspan(at));
  }
  return dir;
}

P00Header MakeP00Header(std::string_view name) {
  P00Header h;
  PutText(std::span(h.bytes).subspan(kP00SignatureOffset, kP00SignatureSize), kP00Signature);
  PutText(std::span(h.bytes).subspan(kP00NameOffset, kP00NameSize), name);
  return h;
}

T64Header MakeT64Header(std::string_view title, std::uint16_t directorySize,
                        std::uint16_t usedEntries) {
  T64Header h;
  // The text has 20 characters, so the last 12 bytes of the signature field stay zero.
  PutText(std::span(h.bytes).first(kT64SignatureSize), kT64Signature);
  WriteWord(h.bytes, kT64VersionOffset, kT64Version);
  h.SetDirectorySize(directorySize);
  h.SetUsedEntries(usedEntries);
  const auto field = std::span(h.bytes).subspan(kT64TitleOffset, kT64TitleSize);
  std::fill(field.begin(), field.end(), kT64Padding);
  PutText(field, title);
  return h;
}

T64Entry MakeT64Entry(std::uint8_t entryType, std::uint8_t fileType, std::uint16_t start,
                      std::uint16_t end, std::uint32_t dataOffset, std::string_view name) {
  T64Entry e;
  e.bytes[kT64EntryTypeOffset] = entryType;
  e.bytes[kT64FileTypeOffset] = fileType;
  WriteWord(e.bytes, kT64StartOffset, start);
  WriteWord(e.bytes, kT64EndOffset, end);
  WriteLong(e.bytes, kT64DataOffsetOffset, dataOffset);
  const auto field = std::span(e.bytes).subspan(kT64NameOffset, kT64NameSize);
  std::fill(field.begin(), field.end(), kT64Padding);
  PutText(field, name);
  return e;
}

}  // namespace common
