// The signal from a file: a TAP file (one byte per pulse) or an 8-bit mono WAV file (one pulse per
// cycle found in the samples), read through one buffer and turned into pulse lengths.
#include <algorithm>

#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::size_t kCheckedHeaderBytes = 64;

void Line(Reader& r, std::string_view text = {}) {
  r.pc.DosPrint(text);
  r.pc.DosPrint("\r\n");
}

void Refuse(Reader& r, const std::string& message, bool fromCommandLine) {
  Line(r, message);
  common::Beep(r.console);
  if (fromCommandLine) r.pc.Exit(pc::kExitError);
}

}  // namespace

void OpenSignalFile(Reader& r) {
  ReaderSettings& s = r.settings;
  FileSourceState& f = r.file;
  pc::DosFiles& files = r.pc.Files();
  s.FileSource = true;
  for (;;) {
    Line(r);
    const bool fromCommandLine = !s.SignalFileArg.empty();
    if (fromCommandLine) {
      s.SignalFileName = s.SignalFileArg;
    } else {
      r.pc.DosPrint(s.TapSource ? "TAP file ?" : "WAV file ?");
      s.SignalFileName = common::readLine(r.console);
      if (s.SignalFileName.empty()) r.pc.Exit(pc::kExitOk);
      Line(r);
    }
    const std::string shown = s.SignalFileName;
    if (f.file != pc::kNoHandle) {
      (void)files.Close(f.file);
      f.file = pc::kNoHandle;
    }
    if (files.Open(s.SignalFileName, pc::DosAccess::Read, f.file) != pc::kDosOk) {
      f.file = pc::kNoHandle;
      Refuse(r, "File not found - " + shown, fromCommandLine);
      continue;
    }
    f.InputBuffer.assign(kInputBufferSize, 0);
    f.BufferPos = kInputBufferSize;
    s.InputEnded = false;
    std::size_t got = 0;
    (void)files.Read(f.file, std::span(f.InputBuffer).first(kCheckedHeaderBytes), got);
    const std::span<const std::uint8_t> head(f.InputBuffer.data(), got);
    if (s.TapSource) {
      f.tap = common::ParseTapHeader(head);
      if (f.tap.check == common::TapHeaderCheck::NotTap) {
        Refuse(r, shown + " - is not a valid TAP file", fromCommandLine);
        continue;
      }
      r.source = SourceKind::TapFile;
      RepositionInput(r, common::kTapHeaderSize);
      return;
    }
    const common::WavHeader wav = common::ParseWavHeader(head);
    if (wav.check == common::WavHeaderCheck::NotWav) {
      Refuse(r, shown + " - is not a valid WAV file", fromCommandLine);
      continue;
    }
    if (wav.check == common::WavHeaderCheck::NotMono8Bit) {
      Refuse(r, shown + " - is not an 8-bit mono WAV file", fromCommandLine);
      continue;
    }
    f.RateFactor = static_cast<std::uint8_t>(441000 / std::max<std::uint32_t>(wav.sampleRate, 1));
    r.source = SourceKind::WavFile;
    RepositionInput(r, common::kWavReaderDataOffset);
    return;
  }
}

void RepositionInput(Reader& r, std::uint64_t offset) {
  std::uint64_t position = 0;
  r.file.BufferPos = kInputBufferSize;
  (void)r.pc.Files().Seek(r.file.file, static_cast<std::int64_t>(offset), pc::DosSeekOrigin::Start,
                          position);
}

std::uint8_t ReadInputByte(Reader& r) {
  FileSourceState& f = r.file;
  if (f.BufferPos == kInputBufferSize) {
    RefillInput(r);
    f.BufferPos = 0;
  }
  std::uint8_t value = f.fill == 0 ? 0 : f.InputBuffer[f.BufferPos];
  if (!r.settings.TapSource) value ^= r.settings.PolarityMask;
  ++f.BufferPos;
  if (f.BufferPos >= f.fill) f.BufferPos = kInputBufferSize;
  return value;
}

void RefillInput(Reader& r) {
  FileSourceState& f = r.file;
  pc::DosFiles& files = r.pc.Files();
  std::size_t got = 0;
  (void)files.Read(f.file, f.InputBuffer, got);
  f.fill = static_cast<std::uint16_t>(got);
  if (got != 0) return;
  const ReaderSettings& s = r.settings;
  if (s.Param1 == "-V" || s.Param1 == "-M" || s.Param2 == "-M") {
    RepositionInput(r, 32);
    (void)files.Read(f.file, f.InputBuffer, got);
    f.fill = static_cast<std::uint16_t>(got);
    return;
  }
  (void)files.Close(f.file);
  f.file = pc::kNoHandle;
  r.settings.InputEnded = true;
  StopLoad(r);
}

std::uint8_t FilePulse(Reader& r) {
  if (r.source == SourceKind::TapFile) {
    const std::uint8_t b = ReadInputByte(r);
    if (b == 0) return 0;
    return static_cast<std::uint8_t>((b * 27 / 10 - 32) & 0xFF);
  }
  return 0;  // the WAV cycle search is not built yet
}

}  // namespace reader
