// The file side that the TAP and the WAV sink share: guarded disk writes that remember the first
// failure, the header patch at the close, the failure message, and the open and close of whichever
// of the two the run chose.
#include <string>
#include <vector>

#include "common/console.h"
#include "writer/writer.h"

namespace writer {

namespace {

// All of `data`, or the DOS code of the failure: a short write means the disk is full.
std::uint16_t WriteWhole(pc::DosFile& file, std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  const std::uint16_t result = file.Write(data, written);
  if (result == pc::kDosOk && written != data.size()) return pc::kDosDiskFull;
  return result;
}

}  // namespace

void SinkFile::Write(std::span<const std::uint8_t> data) {
  if (writeError != pc::kDosOk || data.empty()) return;
  if (const std::uint16_t result = WriteWhole(dos, data); result != pc::kDosOk) Failed(result);
}

void SinkFile::Failed(std::uint16_t code) {
  if (writeError != pc::kDosOk) return;
  writeError = code;
  // Now, before the undoing touches the disk again.
  writeWords = dos.files() != nullptr ? dos.files()->HostWordsFor(code) : std::string();
}

SinkReport SinkFile::Close(const std::string& path, std::size_t headerSize,
                           void (*patch)(std::span<std::uint8_t>, std::uint64_t)) {
  std::uint64_t size = 0;
  // Not open at all (the open failed): the invalid handle is what the close reports.
  std::uint16_t result = dos.IsOpen() ? dos.Close() : pc::kDosInvalidHandle;
  // A file that missed some of its pulses is not patched: it is taken back below.
  if (result == pc::kDosOk && writeError == pc::kDosOk) {
    result = dos.Open(path, pc::DosAccess::ReadWrite);
    if (result == pc::kDosOk) {
      std::vector<std::uint8_t> header(headerSize);
      std::size_t got = 0;
      std::uint64_t position = 0;
      result = dos.Size(size);
      if (result == pc::kDosOk) result = dos.Read(header, got);
      // Only a file that lost its own header on the way (a device, a failed write) is this short.
      if (result == pc::kDosOk && (got != headerSize || size < headerSize)) {
        result = pc::kDosGeneralFailure;
      }
      if (result == pc::kDosOk) result = dos.Seek(0, pc::DosSeekOrigin::Start, position);
      if (result == pc::kDosOk) {
        patch(header, size);
        result = WriteWhole(dos, header);
      }
      const std::uint16_t closed = dos.Close();
      if (result == pc::kDosOk) result = closed;
    }
  }
  if (result != pc::kDosOk) Failed(result);
  if (writeError != pc::kDosOk) return Undo(path, writeError);
  return {SinkReport::Outcome::Saved, size, pc::kDosOk};
}

SinkReport SinkFile::Undo(const std::string& path, std::uint16_t failure) {
  SinkReport report{SinkReport::Outcome::Failed, 0, failure};
  report.appended = appending;
  if (failure != pc::kDosOk) report.words = writeWords;
  // Whatever this handle still holds is given up: the file is about to be taken back.
  (void)dos.Close();
  std::uint16_t result = pc::kDosOk;
  if (dos.files() == nullptr) {
    result = pc::kDosInvalidHandle;  // never opened: nothing of this run is on the disk
  } else if (!appending) {
    result = dos.files()->Delete(path);
  } else {
    // The appended bytes go, and the header, should the patch have reached it, is put back; a
    // header that is as it was is not written again, since the disk may take no write at all.
    result = dos.Open(path, pc::DosAccess::ReadWrite);
    std::vector<std::uint8_t> header(headerBefore.size());
    std::size_t got = 0;
    std::uint64_t position = 0;
    if (result == pc::kDosOk) result = dos.Truncate(sizeBefore);
    if (result == pc::kDosOk) result = dos.Seek(0, pc::DosSeekOrigin::Start, position);
    if (result == pc::kDosOk) result = dos.Read(header, got);
    if (result == pc::kDosOk && header != headerBefore) {
      result = dos.Seek(0, pc::DosSeekOrigin::Start, position);
      if (result == pc::kDosOk) result = WriteWhole(dos, headerBefore);
    }
    const std::uint16_t closed = dos.Close();
    if (result == pc::kDosOk) result = closed;
  }
  if (result == pc::kDosOk) {
    report.left = appending ? SinkReport::Left::PutBack : SinkReport::Left::Removed;
  } else {
    report.left = SinkReport::Left::NotUndone;
    report.undoCode = result;
    if (dos.files() != nullptr) report.undoWords = dos.files()->HostWordsFor(result);
  }
  return report;
}

void ReportSinkFailure(Writer& w, std::uint16_t code, const std::string& words) {
  std::string text = w.settings.OutputFileName + " - cannot be written";
  if (code == pc::kDosDiskFull) text += ", disk full";
  text += " (I/O error " + std::to_string(code) + ")" + words;
  common::writeLine(w.console, text);
  common::Beep(w.console);
}

void StopOnSinkOpenFailure(Writer& w, std::uint16_t code) {
  common::writeLine(w.console);
  ReportSinkFailure(w, code, w.pc.Files().HostWordsFor(code));
  w.pc.Exit(pc::kExitError);
}

std::string UndoneText(const Writer& w, const SinkReport& report) {
  const std::string& name = w.settings.OutputFileName;
  switch (report.left) {
    case SinkReport::Left::Removed:
      return name + " - removed, since it is not complete";
    case SinkReport::Left::PutBack:
      return name + " - put back as it was before the append";
    case SinkReport::Left::NotUndone:
      break;
  }
  return name +
         (report.appended ? " - could not be put back as it was" : " - could not be removed") +
         " (I/O error " + std::to_string(report.undoCode) + ")" + report.undoWords;
}

void OpenFileSink(Writer& w) {
  if (auto* tap = std::get_if<TapSink>(&w.sink)) tap->Open(w);
  if (auto* wav = std::get_if<WavSink>(&w.sink)) wav->Open(w);
}

SinkReport CloseFileSink(Writer& w) {
  if (auto* tap = std::get_if<TapSink>(&w.sink)) return tap->Finish(w);
  if (auto* wav = std::get_if<WavSink>(&w.sink)) return wav->Finish(w);
  return {};
}

}  // namespace writer
