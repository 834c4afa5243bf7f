// Layouts of the three program containers, parsed from bytes. All numbers are little-endian.
//
// PRG: a two-byte load address, then the program's bytes, to be placed from that address on.
//
// P00: a 26-byte header, then a whole PRG part:
//   0  "C64File"   7  0   8  name, 16 PETSCII bytes, zero-terminated when shorter
//   24 0 (the name's 17th byte)   25 record size of a relative file (0 for programs)
//   26 the PRG part (load address, bytes)
//
// T64: a 64-byte header, then 32-byte directory entries, then the programs' bytes:
//   header  0 signature (32 bytes, "C64S tape image file" and zeros)  32 version
//           34 directory size (entries)  36 used entries  38 reserved  40 title (24, blanks)
//   entry   0 entry type (1 tape file, 3 memory snapshot, 0 free)  1 file type byte
//           2 start address  4 end address (exclusive)  6 reserved  8 data offset (32 bits)
//           12 reserved  16 name (16, blanks)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace common {

inline constexpr std::size_t kPrgLoadAddressSize = 2;
inline constexpr std::size_t kMaxProgramBytes = 65534;  // the load-address slot included

inline constexpr std::size_t kP00HeaderSize = 26;
inline constexpr std::size_t kP00SignatureOffset = 0;
inline constexpr std::size_t kP00SignatureSize = 7;
inline constexpr std::size_t kP00NameOffset = 8;
inline constexpr std::size_t kP00NameSize = 16;
inline constexpr std::size_t kP00RecordSizeOffset = 25;
inline constexpr char kP00Signature[] = "C64File";

inline constexpr std::size_t kT64HeaderSize = 64;
inline constexpr std::size_t kT64SignatureSize = 32;
inline constexpr std::size_t kT64VersionOffset = 32;
inline constexpr std::size_t kT64DirectorySizeOffset = 34;
inline constexpr std::size_t kT64UsedEntriesOffset = 36;
inline constexpr std::size_t kT64TitleOffset = 40;
inline constexpr std::size_t kT64TitleSize = 24;
inline constexpr std::size_t kT64EntrySize = 32;
inline constexpr std::size_t kT64EntryTypeOffset = 0;
inline constexpr std::size_t kT64FileTypeOffset = 1;
inline constexpr std::size_t kT64StartOffset = 2;
inline constexpr std::size_t kT64EndOffset = 4;
inline constexpr std::size_t kT64DataOffsetOffset = 8;
inline constexpr std::size_t kT64NameOffset = 16;
inline constexpr std::size_t kT64NameSize = 16;
inline constexpr std::size_t kT64MaxEntries = 99;
inline constexpr std::uint8_t kT64EntrySnapshot = 3;
inline constexpr char kT64Signature[] = "C64S tape image file";

std::uint16_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t ReadLong(std::span<const std::uint8_t> bytes, std::size_t offset);
void WriteWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
void WriteLong(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);

struct P00Header {
  std::array<std::uint8_t, kP00HeaderSize> bytes{};
  bool SignatureValid() const;
  std::string Name() const;  // up to the first zero, at most 16 bytes, as stored
};

struct T64Header {
  std::array<std::uint8_t, kT64HeaderSize> bytes{};
  std::uint16_t Version() const;
  std::uint16_t DirectorySize() const;
  std::uint16_t UsedEntries() const;
  std::string Title() const;  // 24 bytes as stored
};

struct T64Entry {
  std::array<std::uint8_t, kT64EntrySize> bytes{};
  std::uint8_t EntryType() const;
  std::uint8_t FileType() const;
  std::uint16_t Start() const;
  std::uint16_t End() const;
  std::uint32_t DataOffset() const;
  std::string Name() const;  // 16 bytes as stored, padding included
};

// The header and up to 99 entries as read from an image; slots not read stay zero.
struct T64Directory {
  T64Header header;
  std::array<T64Entry, kT64MaxEntries> entries{};
};

}  // namespace common
