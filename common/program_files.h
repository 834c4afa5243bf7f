// Layouts of the three program containers, parsed from bytes and built from fields. All numbers
// are little-endian.
//
// PRG: a two-byte load address, then the program's bytes, to be placed from that address on. The
// end address is exclusive: load address + (file length - 2), modulo 65536.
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
// Entry k (from 1) lies at 64 + 32 (k - 1). Its program bytes, end - start of them, lie at the data
// offset and carry no load address of their own. Readers take only the low byte of the directory
// size and of the used-entry count, and keep at most 99 entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::size_t kPrgLoadAddressSize = 2;
inline constexpr std::size_t kMaxProgramBytes = 65534;  // the load-address slot included

inline constexpr std::size_t kP00HeaderSize = 26;
inline constexpr std::size_t kP00SignatureOffset = 0;
inline constexpr std::size_t kP00SignatureSize = 7;
inline constexpr std::size_t kP00NameOffset = 8;
inline constexpr std::size_t kP00NameSize = 16;
inline constexpr std::size_t kP00NameEndOffset = 24;
inline constexpr std::size_t kP00RecordSizeOffset = 25;
inline constexpr char kP00Signature[] = "C64File";

inline constexpr std::size_t kT64HeaderSize = 64;
inline constexpr std::size_t kT64SignatureSize = 32;
// Only this much of the signature is compared: images made by other tools vary the rest.
inline constexpr std::size_t kT64SignatureCheckedSize = 3;
inline constexpr std::size_t kT64VersionOffset = 32;
inline constexpr std::size_t kT64DirectorySizeOffset = 34;
inline constexpr std::size_t kT64UsedEntriesOffset = 36;
inline constexpr std::size_t kT64ReservedOffset = 38;
inline constexpr std::size_t kT64TitleOffset = 40;
inline constexpr std::size_t kT64TitleSize = 24;
inline constexpr std::size_t kT64EntrySize = 32;
inline constexpr std::size_t kT64EntryTypeOffset = 0;
inline constexpr std::size_t kT64FileTypeOffset = 1;
inline constexpr std::size_t kT64StartOffset = 2;
inline constexpr std::size_t kT64EndOffset = 4;
inline constexpr std::size_t kT64DataOffsetOffset = 8;
inline constexpr std::size_t kT64EntryReservedOffset = 12;  // four bytes no reader interprets
inline constexpr std::size_t kT64EntryReservedSize = 4;
inline constexpr std::size_t kT64NameOffset = 16;
inline constexpr std::size_t kT64NameSize = 16;
inline constexpr std::size_t kT64MaxEntries = 99;
inline constexpr std::uint8_t kT64EntryFree = 0;
inline constexpr std::uint8_t kT64EntryTapeFile = 1;
inline constexpr std::uint8_t kT64EntrySnapshot = 3;
inline constexpr std::uint16_t kT64Version = 0x0101;
inline constexpr char kT64Signature[] = "C64S tape image file";
inline constexpr std::uint8_t kT64Padding = 0x20;  // title and names are padded with blanks

std::uint16_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t ReadLong(std::span<const std::uint8_t> bytes, std::size_t offset);
void WriteWord(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value);
void WriteLong(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);

struct P00Header {
  std::array<std::uint8_t, kP00HeaderSize> bytes{};
  bool SignatureValid() const;
  std::string Name() const;  // up to the first zero, at most 16 bytes, as stored
  std::uint8_t RecordSize() const { return bytes[kP00RecordSizeOffset]; }
};

struct T64Header {
  std::array<std::uint8_t, kT64HeaderSize> bytes{};
  bool SignatureValid() const;  // begins with "C64"
  std::uint16_t Version() const;
  std::uint16_t DirectorySize() const;  // the whole word
  std::uint16_t UsedEntries() const;    // the whole word
  // The number of entries a reader moves: the directory size's low byte, at most 99.
  std::size_t DirectoryLength() const;
  std::string Title() const;  // 24 bytes as stored
  void SetDirectorySize(std::uint16_t entries);
  void SetUsedEntries(std::uint16_t entries);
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
  std::uint64_t imageSize = 0;  // bytes in the image file when the directory was read
};

// Parsing: bytes the input does not hold count as zero, so a short file gives a short header
// rather than an error; the callers' signature checks then refuse it.
P00Header ParseP00Header(std::span<const std::uint8_t> bytes);
T64Header ParseT64Header(std::span<const std::uint8_t> bytes);
T64Entry ParseT64Entry(std::span<const std::uint8_t> bytes);
// `bytes` from the start of an image: the header and the first DirectoryLength() entries.
// imageSize := bytes.size(); a caller that passes only the start of a file sets it itself.
T64Directory ParseT64Directory(std::span<const std::uint8_t> bytes);

// Building, for the programs that write the layouts. Names and titles are cut to their fields.
// A P00 name shorter than 16 bytes is followed by zeros.
P00Header MakeP00Header(std::string_view name);
// Signature, version 0101h, the two counts and the title padded with blanks.
T64Header MakeT64Header(std::string_view title, std::uint16_t directorySize,
                        std::uint16_t usedEntries);
// The name padded with blanks.
T64Entry MakeT64Entry(std::uint8_t entryType, std::uint8_t fileType, std::uint16_t start,
                      std::uint16_t end, std::uint32_t dataOffset, std::string_view name);

}  // namespace common
