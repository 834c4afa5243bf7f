// The file side that the TAP and the WAV sink share: guarded disk writes that remember the first
// failure, the header patch at the close, the failure message, and the open and close of whichever
// of the two the run chose.
#include <string>
#include <vector>

#include "common/console.h"
#include "writer/writer.h"

namespace writer {

void SinkFile::Write(std::span<const std::uint8_t> data) {
  if (writeError != pc::kDosOk || data.empty()) return;
  std::size_t written = 0;
  std::uint16_t result = dos.Write(data, written);
  if (result == pc::kDosOk && written != data.size()) result = pc::kDosDiskFull;
  if (result != pc::kDosOk) writeError = result;
}

SinkReport SinkFile::Close(const std::string& path, std::size_t headerSize,
                           void (*patch)(std::span<std::uint8_t>, std::uint64_t)) {
  std::uint64_t size = 0;
  // Not open at all (the open failed): the invalid handle is what the close reports.
  std::uint16_t result = dos.IsOpen() ? dos.Close() : pc::kDosInvalidHandle;
  if (result == pc::kDosOk) result = dos.Open(path, pc::DosAccess::ReadWrite);
  if (result == pc::kDosOk) {
    std::vector<std::uint8_t> header(headerSize);
    std::size_t got = 0;
    std::uint64_t position = 0;
    std::size_t written = 0;
    result = dos.Size(size);
    if (result == pc::kDosOk) result = dos.Read(header, got);
    // Only a file that lost its own header on the way (a device, a failed write) is this short.
    if (result == pc::kDosOk && (got != headerSize || size < headerSize)) {
      result = pc::kDosGeneralFailure;
    }
    if (result == pc::kDosOk) result = dos.Seek(0, pc::DosSeekOrigin::Start, position);
    if (result == pc::kDosOk) {
      patch(header, size);
      result = dos.Write(header, written);
      if (result == pc::kDosOk && written != headerSize) result = pc::kDosDiskFull;
    }
    const std::uint16_t closed = dos.Close();
    if (result == pc::kDosOk) result = closed;
  }
  if (result != pc::kDosOk && writeError == pc::kDosOk) writeError = result;
  if (writeError != pc::kDosOk) return {SinkReport::Outcome::Failed, 0, writeError};
  return {SinkReport::Outcome::Saved, size, pc::kDosOk};
}

void ReportSinkFailure(Writer& w, std::uint16_t code) {
  std::string text = w.settings.OutputFileName + " - cannot be written";
  if (code == pc::kDosDiskFull) text += ", disk full";
  text += " (I/O error " + std::to_string(code) + ")" + w.pc.Files().HostWordsFor(code);
  common::writeLine(w.console, text);
  common::Beep(w.console);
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
