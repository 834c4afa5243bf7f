// The file sink: where the encoder's pulse codes go when the output is a file, and the TAP file.
//
// The TAP layout is in common/cbm_tape.h; we create version 0. The codes collect in TapBuffer and
// go to disk 32768 bytes at a time. The length field is written last, from the size the file really
// has, so an appended file and a transfer broken off with Esc both end up with a correct header.
// WAV output goes through the same three operations; wav_sink.cpp holds its half.
#include <algorithm>
#include <string>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "writer/sink_io.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::size_t kTapBufferSize = 32768;
constexpr std::uint8_t kTapVersionWritten = 0;

void OpenTapFile(Writer& w) {
  FileSinkState& sink = w.sink;
  pc::DosFiles& files = w.pc.Files();
  sink.TapBuffer.assign(kTapBufferSize, 0);
  sink.tapFill = 0;
  std::uint16_t result;
  if (w.settings.TapAppend) {
    result = files.Open(w.settings.OutputFilePath, pc::DosAccess::ReadWrite, sink.file);
    std::uint64_t position = 0;
    if (result == pc::kDosOk) result = files.Seek(sink.file, 0, pc::DosSeekOrigin::End, position);
  } else {
    result = files.Create(w.settings.OutputFilePath, sink.file);
    // The length field stays 0 until the close patches it from the file's real size.
    const auto header = common::MakeTapHeader(kTapVersionWritten);
    std::copy(header.begin(), header.end(), sink.TapBuffer.begin());
    sink.tapFill = header.size();
  }
  if (result != pc::kDosOk) {
    common::writeLine(w.console);
    ReportSinkFailure(w, result);
    w.pc.Exit(pc::kExitError);
  }
}

void AppendTapCode(Writer& w, std::uint16_t code) {
  FileSinkState& sink = w.sink;
  if (sink.TapBuffer.empty()) return;  // no TAP file open
  sink.TapBuffer[sink.tapFill++] = static_cast<std::uint8_t>(code);
  if (sink.tapFill == kTapBufferSize) [[unlikely]] {
    WriteSinkBytes(w, sink.TapBuffer);
    sink.tapFill = 0;
  }
}

}  // namespace

void WriteSinkBytes(Writer& w, std::span<const std::uint8_t> data) {
  FileSinkState& sink = w.sink;
  if (sink.writeError != pc::kDosOk || data.empty()) return;
  std::size_t written = 0;
  std::uint16_t result = w.pc.Files().Write(sink.file, data, written);
  if (result == pc::kDosOk && written != data.size()) result = pc::kDosDiskFull;
  if (result != pc::kDosOk) sink.writeError = result;
}

std::uint16_t PatchSinkHeader(
    Writer& w, std::size_t headerSize,
    const std::function<void(std::span<std::uint8_t>, std::uint64_t)>& patch, std::uint64_t& size) {
  FileSinkState& sink = w.sink;
  pc::DosFiles& files = w.pc.Files();
  std::uint16_t result = files.Close(sink.file);
  sink.file = pc::kNoHandle;
  if (result == pc::kDosOk) {
    result = files.Open(w.settings.OutputFilePath, pc::DosAccess::ReadWrite, sink.file);
  }
  if (result == pc::kDosOk) {
    std::vector<std::uint8_t> header(headerSize);
    std::size_t got = 0;
    std::uint64_t position = 0;
    std::size_t written = 0;
    result = files.Size(sink.file, size);
    if (result == pc::kDosOk) result = files.Read(sink.file, header, got);
    // Only a file that lost its own header on the way (a device, a failed write) is this short.
    if (result == pc::kDosOk && (got != headerSize || size < headerSize)) {
      result = pc::kDosGeneralFailure;
    }
    if (result == pc::kDosOk) result = files.Seek(sink.file, 0, pc::DosSeekOrigin::Start, position);
    if (result == pc::kDosOk) {
      patch(header, size);
      result = files.Write(sink.file, header, written);
      if (result == pc::kDosOk && written != headerSize) result = pc::kDosDiskFull;
    }
    const std::uint16_t closed = files.Close(sink.file);
    sink.file = pc::kNoHandle;
    if (result == pc::kDosOk) result = closed;
  }
  if (result != pc::kDosOk && sink.writeError == pc::kDosOk) sink.writeError = result;
  return result;
}

void ReportSinkFailure(Writer& w, std::uint16_t code) {
  std::string text = w.settings.OutputFileName + " - cannot be written";
  if (code == pc::kDosDiskFull) text += ", disk full";
  text += " (I/O error " + std::to_string(code) + ")";
  common::writeLine(w.console, text);
  common::Beep(w.console);
}

void OpenFileSink(Writer& w) {
  w.sink.writeError = pc::kDosOk;
  if (w.settings.WavOutput) {
    OpenWavFile(w);
  } else {
    OpenTapFile(w);
  }
}

void WritePulseCode(Writer& w, std::uint16_t code) {
  if (code == kPauseCode) [[unlikely]] {
    const int zeros = w.settings.C16Gaps ? common::kC16PauseZeros : common::kPauseZeros;
    for (int i = 0; i < zeros; ++i) WritePulseCode(w, 0);
    return;
  }
  // Once per pulse: the flash and one store into the buffer (TAP) or one copied run (WAV).
  common::FlashPalette(w.console);
  if (w.settings.WavOutput) {
    EmitWavCode(w, code);
  } else {
    AppendTapCode(w, code);
  }
}

void CloseFileSink(Writer& w) {
  FileSinkState& sink = w.sink;
  std::uint64_t size = 0;
  if (w.settings.WavOutput) {
    FlushWavSamples(w);
  } else {
    WriteSinkBytes(w, std::span<const std::uint8_t>(sink.TapBuffer).first(sink.tapFill));
    sink.tapFill = 0;
  }
  w.encoder.ProgressRow += 2;
  common::gotoXY(w.console, 1, w.encoder.ProgressRow);
  // The header is patched even after a failed write, so what did reach the disk stays a readable
  // file; the failure is still what gets reported.
  if (w.settings.WavOutput) {
    PatchWavHeader(w, size);
  } else {
    PatchSinkHeader(w, common::kTapHeaderSize, common::PatchTapLength, size);
  }
  if (sink.writeError != pc::kDosOk) {
    ReportSinkFailure(w, sink.writeError);
    return;
  }
  common::writeText(w.console, "Saving " + w.settings.OutputFileName + " ");
  common::writeLine(w.console, "(" + std::to_string(size) + " bytes)");
}

}  // namespace writer
