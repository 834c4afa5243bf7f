// Loading a program into the ProgramImage from a PRG or P00 file or one entry of a T64 image. The
// layouts are parsed in common/program_files; this file opens, reads and refuses. Every input is
// opened read-only, so images on write-protected media load. Messages name the file as upper-cased
// for the user; the file itself is opened by the name as typed.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/program_files.h"
#include "common/text.h"
#include "pc/dos_file.h"
#include "writer/writer.h"

namespace writer {

namespace {

[[noreturn]] void StopOnIoError(Writer& w, std::uint16_t code) {
  StopWithError(w, IoErrorText(w, w.settings.InputFileName, code));
}

pc::DosFile OpenInput(Writer& w, const std::string& path) {
  pc::DosFile file(w.pc.Files());
  if (file.Open(path, pc::DosAccess::Read) != pc::kDosOk) {
    StopWithError(w, "File not found - " + w.settings.InputFileName);
  }
  return file;
}

// An input is only read, so a close that fails has lost nothing; the handle is free again early.
void CloseInput(pc::DosFile& file) {
  (void)file.Close();
}

// Reads until `buffer` is full or the file ends; a failing read stops the program.
std::size_t ReadFully(Writer& w, pc::DosFile& file, std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    std::size_t got = 0;
    const std::uint16_t code = file.Read(buffer.subspan(total), got);
    if (code != pc::kDosOk) StopOnIoError(w, code);
    if (got == 0) break;
    total += got;
  }
  return total;
}

std::string TwoDigits(int entry) {
  return (entry < 10 ? "0" : "") + std::to_string(entry);
}

// ByteCount, StartAddress given; the rest follows from the bytes placed.
void FinishImage(ProgramImage& image, std::size_t byteCount) {
  image.ByteCount = static_cast<std::uint16_t>(byteCount);
  image.EndAddress = static_cast<std::uint16_t>(image.StartAddress + byteCount - 2);
  image.LastByte = image.ProgramBuffer[byteCount - 1];
}

}  // namespace

void LoadProgramFile(Writer& w) {
  const std::string& name = w.settings.InputFileName;
  pc::DosFile file = OpenInput(w, w.settings.InputFilePath);
  if (w.settings.InputKind == kInputT64) return;  // the picker reads the image itself

  if (w.settings.InputKind == kInputP00) {
    std::array<std::uint8_t, common::kP00HeaderSize> raw{};
    const std::size_t got = ReadFully(w, file, raw);
    const common::P00Header header = common::ParseP00Header(std::span(raw).first(got));
    if (!header.SignatureValid()) StopWithError(w, name + "  is not a valid P00 file");
    w.image.TapeName = common::BlankPadding(header.Name());
  }

  ProgramImage& image = w.image;
  const std::size_t count = ReadFully(w, file, image.ProgramBuffer);
  if (count == image.ProgramBuffer.size()) {
    std::array<std::uint8_t, 1> more{};
    if (ReadFully(w, file, more) != 0) StopWithError(w, "Sorry but " + name + " is too big.");
  }
  // Without its two address bytes a program has no load address and no last byte to send.
  if (count < common::kPrgLoadAddressSize) {
    StopWithError(w, "Sorry but " + name + " is too short to hold a load address.");
  }
  CloseInput(file);

  image.StartAddress = common::ReadWord(image.ProgramBuffer, 0);
  FinishImage(image, count);
}

void ReadT64Directory(Writer& w, const std::string& path) {
  pc::DosFile file = OpenInput(w, path);
  w.t64 = {};
  std::vector<std::uint8_t> raw(common::kT64HeaderSize);
  raw.resize(ReadFully(w, file, raw));
  const std::size_t length = common::ParseT64Header(raw).DirectoryLength();
  if (raw.size() == common::kT64HeaderSize && length > 0) {
    raw.resize(common::kT64HeaderSize + length * common::kT64EntrySize);
    raw.resize(common::kT64HeaderSize +
               ReadFully(w, file, std::span(raw).subspan(common::kT64HeaderSize)));
  }
  std::uint64_t size = 0;
  if (const std::uint16_t code = file.Size(size); code != pc::kDosOk) StopOnIoError(w, code);
  CloseInput(file);
  w.t64 = common::ParseT64Directory(raw);
  w.t64.imageSize = std::max<std::uint64_t>(size, raw.size());
}

int OpenT64Image(Writer& w) {
  const std::string& name = w.settings.InputFileName;
  ReadT64Directory(w, w.settings.InputFilePath);
  if (!w.t64.header.SignatureValid()) StopWithError(w, name + " - is not a valid T64 image file");
  int used = w.t64.header.UsedEntries() & 0xFF;
  if (used == 0) StopWithError(w, name + " - is empty !");
  if (used > static_cast<int>(common::kT64MaxEntries)) {
    common::writeLine(w.console);
    common::writeLine(w.console, "Sorry, only 1 - 99 entries are supported");
    common::Beep(w.console);
    used = common::kT64MaxEntries;
  }
  return used;
}

T64EntryInfo ReadT64Entry(const Writer& w, int entry) {
  if (entry < 1 || entry > static_cast<int>(common::kT64MaxEntries)) return {};
  const common::T64Entry& e = w.t64.entries[entry - 1];
  return {common::BlankPadding(e.Name()),
          e.Start(),
          e.End(),
          e.EntryType(),
          e.FileType(),
          e.DataOffset()};
}

std::string T64EntryRefusal(const Writer& w, int entry) {
  const T64EntryInfo info = ReadT64Entry(w, entry);
  if (info.end < info.start) return "its end address lies below its start address";
  // The two bytes in front of the data fill the load-address slot.
  if (info.dataOffset < common::kPrgLoadAddressSize) return "its data offset is below 2";
  if (info.dataOffset > w.t64.imageSize) return "its data lies beyond the end of the image";
  return {};
}

void LoadT64Entry(Writer& w, int entry) {
  const std::string& name = w.settings.InputFileName;
  const auto refuse = [&](const std::string& why) {
    StopWithError(w, name + " - entry " + TwoDigits(entry) + " cannot be loaded: " + why);
  };
  if (const std::string why = T64EntryRefusal(w, entry); !why.empty()) refuse(why);
  const T64EntryInfo info = ReadT64Entry(w, entry);

  pc::DosFile file = OpenInput(w, w.settings.InputFilePath);
  std::uint64_t position = 0;
  if (file.Seek(info.dataOffset - common::kPrgLoadAddressSize, pc::DosSeekOrigin::Start,
                position) != pc::kDosOk) {
    refuse("its data lies beyond the end of the image");
  }
  // Counted without wrapping: in 16 bits a length of 65534 or 65535 would come out as 0 or 1.
  const std::size_t wanted = std::min<std::size_t>(
      std::size_t{info.end} - info.start + common::kPrgLoadAddressSize, common::kMaxProgramBytes);
  ProgramImage& image = w.image;
  const std::size_t count = ReadFully(w, file, std::span(image.ProgramBuffer).first(wanted));
  CloseInput(file);
  // The image may have shrunk since its directory was read.
  if (count < common::kPrgLoadAddressSize) refuse("its data lies beyond the end of the image");

  image.TapeName = info.name;
  image.StartAddress = info.start;
  FinishImage(image, count);
  const std::uint32_t claimed = std::uint32_t{info.end} - info.start;
  image.ClaimedBytes = count - common::kPrgLoadAddressSize < claimed ? claimed : 0;
}

}  // namespace writer
