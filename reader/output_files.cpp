// The files tapeget writes: PRG, P00, RAW and entries of a T64 image.
//
// Every kind holds the data block's bytes after the countdown, without the block's checksum:
//   PRG  the header's start address (2 bytes), then the bytes
//   P00  the 26-byte P00 header with the tape name, then the PRG content
//   RAW  the bytes alone, one numbered file per block (a header block too)
//   T64  one directory entry (start, exclusive end, data offset, name) and the bytes appended at
//        the end of the image
// The layouts themselves are common/program_files.h's; this file decides the values and when
// and how files are touched. No file stays open between two operations.
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "common/file_lock.h"
#include "common/text.h"
#include "reader/reader.h"

namespace reader {

namespace {

using pc::kDosOk;

constexpr char kDefaultTitle[] = "CREATED BY TAPEGET V1.01";
constexpr std::uint16_t kDefaultEntries = 30;
constexpr std::uint16_t kMostEntries = common::kT64MaxEntries;

constexpr std::size_t kRawExtensionSize = 4;  // ".RAW"
constexpr std::size_t kRawBaseSize = 5;
constexpr char kRawBaseFill[] = "00000";
constexpr char kRawExtension[] = ".RAW";

// Written into the reserved bytes of a T64 entry whose program may be damaged: a hex dump shows
// it just before the name, and every reader ignores the field.
constexpr char kMarkSomeErrors[] = "ERRS";
constexpr char kMarkNotFinished[] = "PART";

// An entry's data offset has 32 bits: data that would start beyond them cannot be pointed at.
constexpr std::uint64_t kLastDataOffset = std::numeric_limits<std::uint32_t>::max();

const std::string& TypedParam1(const Reader& r) {
  return r.settings.typed.empty() ? r.settings.Param1 : r.settings.typed.front();
}

// A message on standard output, a beep, and the end of the program.
[[noreturn]] void Refuse(Reader& r, const std::string& message) {
  r.pc.DosPrint("\r\n" + message + "\r\n");
  common::Beep(r.console);
  common::ExitToDos(r.console, pc::kExitError);
}

[[noreturn]] void RefuseName(Reader& r) {
  Refuse(r, r.output.OutputName + " - is not a valid filename");
}

// `words`: the host's own for the code, as HostWordsFor gave them when it failed.
std::string CannotBeWritten(const std::string& name, std::uint16_t code, const std::string& words) {
  std::string text = name + " - cannot be written";
  if (code == pc::kDosDiskFull) text += ", disk full";
  return text + " (I/O error " + std::to_string(code) + ")" + words;
}

std::string CannotBeWritten(const Reader& r, const std::string& name, std::uint16_t code) {
  return CannotBeWritten(name, code, r.pc.Files().HostWordsFor(code));
}

// The message for an output that cannot be opened, with the host's words for its code.
std::string IoError(const Reader& r, const std::string& name, std::uint16_t code) {
  return name + " - I/O error (" + std::to_string(code) + ")" + r.pc.Files().HostWordsFor(code);
}

// A save that failed takes the SAVING line's place, so no line claims the file.
void ReportSaveFailure(Reader& r, const std::string& text) {
  common::TeletypeText(r.console, text + "\r\n");
  common::Beep(r.console);
  r.exitCode = pc::kExitError;
}

// The program's tape name as a message shows it, without the blanks that fill the field.
std::string ProgramName(const Reader& r) {
  const std::string& name = r.FoundHeader.FoundName;
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') + 1 - first);
}

std::string NotSavedText(const Reader& r, const std::string& reason) {
  return reason + " - " + ProgramName(r) + " not saved";
}

// Where the next entry's data goes: at the end of the file, but never inside the directory (an
// image whose file stops short of it).
std::uint64_t NextDataOffset(const common::T64Directory& image) {
  const std::uint64_t directoryEnd =
      common::kT64HeaderSize + common::kT64EntrySize * image.header.DirectoryLength();
  return std::max(image.imageSize, directoryEnd);
}

// Waits while another run adds to the image (or makes it). During the load the line stands where
// the SAVING line would, and the caller decides what Esc means; before it, Esc ends the program,
// which has not changed anything yet.
std::uint16_t LockImage(Reader& r, pc::DosFile& lock, bool loading) {
  const std::string waiting = common::InUseText(r.output.OutputName);
  const std::uint16_t code = common::LockForAppend(r.console, lock, [&] {
    if (loading) {
      common::TeletypeText(r.console, waiting + "\r\n");
    } else {
      r.pc.DosPrint("\r\n" + waiting + "\r\n");
    }
  });
  if (code == pc::kDosLockViolation && !loading) {
    r.pc.DosPrint("Stopped.\r\n");
    common::ExitToDos(r.console, pc::kExitOk);
  }
  return code;
}

// All of `data`, or the DOS code of the failure (a short write is a full disk).
std::uint16_t WriteAll(pc::DosFiles& files, pc::DosHandle handle,
                       std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  const std::uint16_t code = files.Write(handle, data, written);
  if (code != kDosOk) return code;
  return written == data.size() ? kDosOk : pc::kDosDiskFull;
}

// How a write ended: its failure, and, when it had begun to change the disk, whether that could
// be taken back (`undone` is the DOS code of the undoing; `touched` says there was any). The
// host's words for each code are taken as it fails, before the next call can change them.
struct WriteResult {
  std::uint16_t code = kDosOk;
  std::string words;
  bool touched = false;
  std::uint16_t undone = kDosOk;
  std::string undoneWords;

  void Fail(const pc::DosFiles& files, std::uint16_t failure) {
    code = failure;
    words = files.HostWordsFor(failure);
  }
  void Undone(const pc::DosFiles& files, std::uint16_t undoing) {
    touched = true;
    undone = undoing;
    if (undoing != kDosOk) undoneWords = files.HostWordsFor(undoing);
  }
};

// The failure, then what became of the file, for the line that takes the SAVING line's place.
std::string FailureText(const std::string& name, const WriteResult& result, bool existing) {
  std::string text = CannotBeWritten(name, result.code, result.words);
  if (!result.touched) return text;
  if (result.undone == kDosOk) {
    return text + "\r\n" + name +
           (existing ? " - put back as it was before this entry"
                     : " - removed, since it is not complete");
  }
  return text + "\r\n" + name +
         (existing ? " - could not be put back as it was" : " - could not be removed") +
         " (I/O error " + std::to_string(result.undone) + ")" + result.undoneWords;
}

// Creates (or truncates) `path` and writes the parts in order; a failing close counts too, since
// the disk may have refused what it was still holding. A file that did not get all of it is
// removed: nothing is left that looks like a save.
WriteResult WriteNewFile(pc::DosFiles& files, const std::string& path,
                         std::initializer_list<std::span<const std::uint8_t>> parts) {
  pc::DosHandle handle = pc::kNoHandle;
  WriteResult result;
  if (const std::uint16_t created = files.Create(path, handle); created != kDosOk) {
    result.Fail(files, created);
    return result;
  }
  std::uint16_t code = kDosOk;
  for (const auto part : parts) {
    code = WriteAll(files, handle, part);
    if (code != kDosOk) break;
  }
  if (code != kDosOk) result.Fail(files, code);
  const std::uint16_t closed = files.Close(handle);
  if (code == kDosOk && closed != kDosOk) result.Fail(files, closed);
  if (result.code != kDosOk) result.Undone(files, files.Delete(path));
  return result;
}

// The header and the directory as an image holds them at its start.
std::vector<std::uint8_t> DirectoryBytes(const common::T64Directory& image) {
  std::vector<std::uint8_t> directory(image.header.bytes.begin(), image.header.bytes.end());
  for (std::size_t k = 0; k < image.header.DirectoryLength(); ++k) {
    directory.insert(directory.end(), image.entries[k].bytes.begin(), image.entries[k].bytes.end());
  }
  return directory;
}

// Takes an image back to what it was before an entry that failed: its old length, and its old
// header and directory where the failed write reached them. A full disk still lets a file be cut
// back, and bytes that are already right are not written again, since it may take no write at all.
std::uint16_t PutImageBack(pc::DosFiles& files, const std::string& path,
                           const common::T64Directory& before) {
  pc::DosHandle handle = pc::kNoHandle;
  std::uint16_t code = files.Open(path, pc::DosAccess::ReadWrite, handle);
  if (code != kDosOk) return code;
  std::vector<std::uint8_t> old = DirectoryBytes(before);
  old.resize(std::min<std::uint64_t>(old.size(), before.imageSize));
  std::vector<std::uint8_t> now(old.size());
  std::size_t got = 0;
  std::uint64_t position = 0;
  code = files.Truncate(handle, before.imageSize);
  if (code == kDosOk) code = files.Seek(handle, 0, pc::DosSeekOrigin::Start, position);
  if (code == kDosOk) code = files.Read(handle, now, got);
  if (code == kDosOk && now != old) {
    code = files.Seek(handle, 0, pc::DosSeekOrigin::Start, position);
    if (code == kDosOk) code = WriteAll(files, handle, old);
  }
  const std::uint16_t closed = files.Close(handle);
  return code != kDosOk ? code : closed;
}

std::string RawPrefixOf(std::string_view name) {
  std::string p(name.substr(0, name.size() - std::min(name.size(), kRawExtensionSize)));
  p += kRawBaseFill;
  const std::size_t separator = p.find_last_of(":\\/");
  const std::size_t base = separator == std::string::npos ? 0 : separator + 1;
  return p.substr(0, base + kRawBaseSize);
}

// The name of the block's RAW file, for the screen and (with the spelling as typed) for the disk.
void NameRawBlock(Reader& r) {
  OutputState& o = r.output;
  std::string number;
  if (o.RawBlockNumber < 100) number += '0';
  if (o.RawBlockNumber < 10) number += '0';
  number += std::to_string(o.RawBlockNumber);
  const std::string& typed = TypedParam1(r);
  const std::string extension = typed.size() >= kRawExtensionSize
                                    ? typed.substr(typed.size() - kRawExtensionSize)
                                    : std::string(kRawExtension);
  o.OutputName = o.RawPrefix + number + kRawExtension;
  o.OutputPath = o.rawPrefixPath + number + extension;
}

// The tape name as stored, with the blanks at its end as zeros; an empty name keeps one blank.
common::P00Header TapeP00Header(const Reader& r) {
  const auto& h = r.decoder.HeaderBuffer;
  std::string name(h.begin() + kNamePosition,
                   h.begin() + kNamePosition + common::kHeaderShownNameSize);
  name.erase(name.find_last_not_of(static_cast<char>(common::kHeaderPad)) + 1);
  common::P00Header header = common::MakeP00Header(name);
  if (header.bytes[common::kP00NameOffset] == 0) {
    header.bytes[common::kP00NameOffset] = common::kHeaderPad;
  }
  return header;
}

std::uint16_t EntriesFromAnswer(std::string_view answer) {
  const auto number = common::ParseNumber(answer);
  // Nothing usable, or a count below one (negative included), takes the usual size.
  if (!number || *number < 1) return kDefaultEntries;
  return static_cast<std::uint16_t>(std::min<std::int32_t>(*number, kMostEntries));
}

void NewImageDialogue(Reader& r) {
  r.pc.DosPrint("\r\n");
  std::string title =
      common::Ask(r.console, "T64 tape title ?", GivenT64Title(r), common::kT64TitleSize);
  if (title.empty()) title = kDefaultTitle;
  title = common::UpperCase(title);
  r.pc.DosPrint("\r\n");
  const std::uint16_t entries =
      EntriesFromAnswer(common::Ask(r.console, "Number of entries (1 - 99) ?", GivenT64Entries(r)));
  // Made empty and held first: another run that asked for the same new image meanwhile waits
  // and then finds it made, rather than making it anew over this run's entries.
  pc::DosFile lock(r.pc.Files());
  std::uint16_t code = lock.OpenOrCreate(r.output.OutputPath);
  if (code == kDosOk) code = LockImage(r, lock, false);
  std::uint64_t size = 0;
  if (code == kDosOk) code = lock.Size(size);
  if (code == kDosOk && size != 0) {
    // Made by another run since PrepareOutput looked: its entries stay, this run adds to them.
    code = ReadT64Image(r);
    if (code != kDosOk) Refuse(r, IoError(r, r.output.OutputName, code));
    return;
  }
  if (code == kDosOk) code = CreateT64Image(r, title, entries);
  if (code == kDosOk) return;
  // A new image that did not get its whole directory is no image: it goes again.
  pc::DosFiles& files = r.pc.Files();
  WriteResult result;
  result.Fail(files, code);
  // A creation that failed itself has left nothing to remove.
  if (const std::uint16_t removed = files.Delete(r.output.OutputPath);
      removed != pc::kDosFileNotFound) {
    result.Undone(files, removed);
  }
  Refuse(r, FailureText(r.output.OutputName, result, false));
}

}  // namespace

std::size_t SavedByteCount(const Reader& r) {
  const DecoderState& d = r.decoder;
  const std::size_t room = d.DataBuffer.size();
  if (d.ReadIndex > room || d.dataDropped) return std::min<std::size_t>(d.ReadIndex, room);
  const bool checksumStored = d.LoadStatus != kStatusNotFinished;
  return checksumStored && d.ReadIndex > 0 ? d.ReadIndex - 1u : d.ReadIndex;
}

void PrepareOutput(Reader& r) {
  OutputState& o = r.output;
  o.OutputName = r.settings.Param1;
  o.OutputPath = TypedParam1(r);
  pc::DosFiles& files = r.pc.Files();
  const bool t64 = r.settings.OutputKind == kOutputT64;

  pc::DosHandle handle = pc::kNoHandle;
  std::uint16_t c = files.Open(o.OutputPath, pc::DosAccess::ReadWrite, handle);
  std::uint8_t attributes = 0;
  bool readOnly = false;
  if (c == pc::kDosAccessDenied) {
    readOnly = files.GetAttributes(o.OutputPath, attributes) == kDosOk &&
               (attributes & pc::kAttrReadOnly) != 0 && (attributes & pc::kAttrDirectory) == 0;
    // The attribute is the user's own protection: a T64 image would be changed without a
    // question, so it is left alone; another kind asks first.
    if (!readOnly) RefuseName(r);
    if (t64) Refuse(r, o.OutputName + " - is read-only, cannot add to it");
    c = kDosOk;
  } else if (c == pc::kDosFileNotFound) {
    c = files.Create(o.OutputPath, handle);
    if (c == pc::kDosFileNotFound || c == pc::kDosAccessDenied) RefuseName(r);
    if (c == kDosOk) {
      // An empty probe: should closing or deleting it fail, the save truncates it anyway.
      static_cast<void>(files.Close(handle));
      static_cast<void>(files.Delete(o.OutputPath));
      c = pc::kDosFileNotFound;
    }
  } else if (c == kDosOk) {
    // Opened only to see that it exists; nothing was written through it.
    static_cast<void>(files.Close(handle));
  }

  if (r.settings.OutputKind < kOutputT64 && c == kDosOk) {
    r.pc.DosPrint("\r\n");
    const std::string prompt = o.OutputName + "  already exists, overwrite file (Y/N) ?";
    if (!common::IsYes(common::Ask(r.console, prompt, GivenOverwrite(r)))) {
      common::ExitToDos(r.console, pc::kExitOk);
    }
    if (readOnly) {
      const std::uint8_t writable = attributes & static_cast<std::uint8_t>(~pc::kAttrReadOnly);
      if (files.SetAttributes(o.OutputPath, writable) != kDosOk) RefuseName(r);
      if (files.Open(o.OutputPath, pc::DosAccess::ReadWrite, handle) != kDosOk) RefuseName(r);
      static_cast<void>(files.Close(handle));  // nothing was written through it
    }
  }
  if (c == pc::kDosPathNotFound) Refuse(r, "Path not found - " + o.OutputName);
  // Before any dialogue: creating a new image here would truncate a file that merely failed to
  // open.
  if (c != kDosOk && c != pc::kDosFileNotFound) {
    Refuse(r, IoError(r, o.OutputName, c));
  }

  if (!t64) return;
  if (c == kDosOk) {
    // Not while another run is in the middle of writing it.
    pc::DosFile lock(files);
    std::uint16_t read = lock.Open(o.OutputPath, pc::DosAccess::Read);
    if (read == kDosOk) read = LockImage(r, lock, false);
    if (read == kDosOk) read = ReadT64Image(r);
    if (read != kDosOk) Refuse(r, IoError(r, o.OutputName, read));
  } else {
    NewImageDialogue(r);
  }
  if (!o.t64.header.SignatureValid()) {
    Refuse(r, o.OutputName + " - is not a valid T64 image file");
  }
}

void MakeRawPrefix(Reader& r) {
  OutputState& o = r.output;
  o.RawPrefix = RawPrefixOf(r.settings.Param1);
  o.rawPrefixPath = RawPrefixOf(TypedParam1(r));
  o.OutputName = o.RawPrefix;
  // No file has the prefix's name: each block's is checked against the signal file as it is
  // saved, and a signal file that merely bears the prefix's name is no output.
  o.OutputPath.clear();
}

bool T64DirectoryFull(const Reader& r) {
  const common::T64Header& h = r.output.t64.header;
  return h.UsedEntries() >= h.DirectorySize() || h.DirectorySize() > kMostEntries;
}

std::string T64NoRoom(const Reader& r) {
  if (T64DirectoryFull(r)) return "Tape directory is full";
  if (NextDataOffset(r.output.t64) > kLastDataOffset) return "Tape image is full (4 GiB)";
  return {};
}

void RefuseProgram(Reader& r, const std::string& reason) {
  common::SetCursor(r.console, 1, r.console.StatusRow + 1);  // where its READING line would be
  ReportSaveFailure(r, NotSavedText(r, reason));
}

std::uint16_t CreateT64Image(Reader& r, const std::string& title, std::uint16_t entries) {
  common::T64Directory image;
  image.header = common::MakeT64Header(title, entries, 0);
  const std::uint16_t code = WriteT64Image(r, image, true);
  if (code != kDosOk) return code;
  return ReadT64Image(r);
}

std::uint16_t ReadT64Image(Reader& r) {
  pc::DosFiles& files = r.pc.Files();
  pc::DosHandle handle = pc::kNoHandle;
  std::uint16_t code = files.Open(r.output.OutputPath, pc::DosAccess::Read, handle);
  if (code != kDosOk) return code;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes(common::kT64HeaderSize +
                                  common::kT64MaxEntries * common::kT64EntrySize);
  std::size_t got = 0;
  code = files.Size(handle, size);
  if (code == kDosOk) code = files.Read(handle, bytes, got);
  // Opened for reading only: a failing close loses nothing.
  static_cast<void>(files.Close(handle));
  if (code != kDosOk) return code;
  bytes.resize(got);
  r.output.t64 = common::ParseT64Directory(bytes);
  r.output.t64.imageSize = size;
  return kDosOk;
}

std::uint16_t WriteT64Image(Reader& r, const common::T64Directory& image, bool create,
                            std::span<const std::uint8_t> data, std::uint64_t dataOffset) {
  pc::DosFiles& files = r.pc.Files();
  const std::string& path = r.output.OutputPath;
  pc::DosHandle handle = pc::kNoHandle;
  std::uint16_t code =
      create ? files.Create(path, handle) : files.Open(path, pc::DosAccess::ReadWrite, handle);
  if (code != kDosOk) return code;

  std::uint64_t position = 0;
  // The data first: a directory that reached the disk never points at bytes that did not.
  if (!create) {
    code = files.Seek(handle, static_cast<std::int64_t>(dataOffset), pc::DosSeekOrigin::Start,
                      position);
    if (code == kDosOk) code = WriteAll(files, handle, data);
  }
  if (code == kDosOk) code = files.Seek(handle, 0, pc::DosSeekOrigin::Start, position);
  if (code == kDosOk) code = WriteAll(files, handle, DirectoryBytes(image));
  const std::uint16_t closed = files.Close(handle);
  return code != kDosOk ? code : closed;
}

bool AddT64Entry(Reader& r) {
  OutputState& o = r.output;
  // Held from the reading of the directory to the end of the write: another run adding at the
  // same time would take the same entry number and the same end of the file.
  pc::DosFile lock(r.pc.Files());
  std::uint16_t read = lock.Open(o.OutputPath, pc::DosAccess::Read);
  if (read == kDosOk) read = LockImage(r, lock, true);
  if (read == pc::kDosLockViolation) {
    // Esc stops the load here as anywhere else; the block it read cannot be saved.
    ReportSaveFailure(
        r, o.OutputName + " - still in use by another program, " + ProgramName(r) + " not saved");
    r.decoder.ReadIndex = 0;
    StopLoad(r);
    return false;
  }
  if (read == kDosOk) read = ReadT64Image(r);
  if (read != kDosOk) {
    ReportSaveFailure(r, CannotBeWritten(r, o.OutputName, read));
    return false;
  }
  // The image may have filled up on disk since the last look.
  if (const std::string full = T64NoRoom(r); !full.empty()) {
    ReportSaveFailure(r, NotSavedText(r, full));
    return false;
  }

  common::T64Directory image = o.t64;
  const auto k = static_cast<std::uint8_t>((image.header.UsedEntries() & 0xFF) + 1);
  image.header.SetUsedEntries(k);
  const std::size_t count = SavedByteCount(r);
  const std::uint64_t offset = NextDataOffset(image);
  const FoundHeaderRecord& found = r.FoundHeader;
  common::T64Entry entry =
      common::MakeT64Entry(common::kT64EntryTapeFile, found.type, found.start,
                           static_cast<std::uint16_t>(found.start + count),
                           static_cast<std::uint32_t>(offset), found.FoundName);
  const std::uint8_t status = r.decoder.LoadStatus;
  if (status == kStatusSomeErrors || status == kStatusNotFinished) {
    const std::string_view mark = status == kStatusSomeErrors ? kMarkSomeErrors : kMarkNotFinished;
    std::copy(mark.begin(), mark.end(), entry.bytes.begin() + common::kT64EntryReservedOffset);
  }
  image.entries[k - 1u] = entry;

  const std::uint16_t code =
      WriteT64Image(r, image, false, std::span(r.decoder.DataBuffer).first(count), offset);
  if (code != kDosOk) {
    // The data may be in and the directory half written: neither may stay.
    pc::DosFiles& files = r.pc.Files();
    WriteResult result;
    result.Fail(files, code);
    result.Undone(files, PutImageBack(files, o.OutputPath, o.t64));
    ReportSaveFailure(r, FailureText(o.OutputName, result, true));
    return false;
  }
  image.imageSize = std::max<std::uint64_t>(image.imageSize, offset + count);
  o.t64 = image;
  return true;
}

void ShowSaving(Reader& r) {
  const OutputState& o = r.output;
  std::string line = PaddedLabel("SAVING") + o.OutputName;
  if (r.settings.OutputKind == kOutputT64) {
    line += " (" + std::to_string(o.t64.header.UsedEntries()) + "/" +
            std::to_string(o.t64.header.DirectorySize()) + ")";
  } else if (r.settings.OutputKind == kOutputOther) {
    line += " (PRG)";
  }
  common::TeletypeText(r.console, line + "\r\n");
}

void SaveBlock(Reader& r) {
  // The printer-port sampler keeps interrupts off between pulses; the disk needs them, and so does
  // the end of the program that follows a stop (the next pulse turns them off again).
  r.pc.EnableInterrupts();
  DecoderState& d = r.decoder;
  // A stop inside a pass saves what its copies have given so far, judged as they stand.
  if (!d.passesDone) JudgeBlock(r);
  const bool readThrough = d.block != BlockKind::None && d.passesDone;
  d.block = BlockKind::None;
  const bool turboAddresses = std::exchange(d.turboAddressesHeld, false);
  if (d.ReadIndex == 0 && !turboAddresses) {
    // A block read to its end that gave not one byte (not even its checksum) is no load: it is
    // said, and the run is not clean.
    if (readThrough) {
      ShowStatus(r);
      ReportSaveFailure(r, PaddedLabel("SAVING") + "NOTHING: NO BYTE OF THE BLOCK WAS READ");
    }
    return;
  }
  ++r.output.savesTried;

  ShowStatus(r);
  const auto data = std::span<const std::uint8_t>(d.DataBuffer).first(SavedByteCount(r));
  const auto address = std::span<const std::uint8_t>(d.HeaderBuffer)
                           .subspan(kStartPosition, common::kPrgLoadAddressSize);
  pc::DosFiles& files = r.pc.Files();
  OutputState& o = r.output;
  bool saved = true;
  WriteResult written;
  switch (r.settings.OutputKind) {
    case kOutputT64:
      saved = AddT64Entry(r);
      break;
    case kOutputRaw:
      NameRawBlock(r);
      // A generated name may be the tape's own: the save would lose the rest of it, so the run
      // ends here, with the tape as it was.
      if (r.settings.FileSource && files.SameFile(o.OutputPath, r.settings.SignalFileName)) {
        ReportSaveFailure(r, r.settings.SignalFileName +
                                 " - is the output file as well, choose another output name");
        o.reachedSignalFile = true;
        saved = false;
        break;
      }
      written = WriteNewFile(files, o.OutputPath,
                             {std::span<const std::uint8_t>(d.turboAddresses)
                                  .first(turboAddresses ? d.turboAddresses.size() : 0),
                              data});
      break;
    case kOutputP00: {
      const common::P00Header header = TapeP00Header(r);
      written = WriteNewFile(files, o.OutputPath, {header.bytes, address, data});
      break;
    }
    default:
      written = WriteNewFile(files, o.OutputPath, {address, data});
      break;
  }
  if (written.code != kDosOk) {
    ReportSaveFailure(r, FailureText(o.OutputName, written, false));
    saved = false;
  }
  if (saved) {
    ShowSaving(r);
    ++o.filesSaved;
    o.unreadShown = false;  // something after the stretch was read
  }
  // Saved all the same, since it may be all there is; but a script must not take it for a clean
  // load.
  if (d.LoadStatus == kStatusSomeErrors || d.LoadStatus == kStatusNotFinished) {
    r.exitCode = pc::kExitError;
  }
  d.ReadIndex = 0;
}

}  // namespace reader
