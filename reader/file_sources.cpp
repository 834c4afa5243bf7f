// The signal from a file: a TAP file (one byte per pulse) read through one buffer and turned into
// pulse lengths, and the checks every signal file passes before it is taken. A WAV file (any audio
// file) is handed to the sound input (audio_input.cpp) once it is open.
//
// What is read of a TAP file (its full layout is in common/cbm_tape.h):
//   0 "C64-TAPE-RAW" (or "C16-TAPE-RAW")   12 version   13 platform   14 video standard
//   20.. one byte per pulse in TAP units (8 cycles of the machine); a 0 byte is a stretch without
//   pulses, in versions 1 and 2 followed by the stretch's length in cycles, 24 bits. Version 2
//   gives each half of a pulse a byte (or a stretch) of its own: two of them make the pulse the
//   other versions store as one.
//
// Lengths leave here in pulse units, 0..255, 0 meaning no pulse (and the whole length beside
// them): a TAP unit counts 2.7 pulse units, less an offset of 32.

#include <array>

#include "common/text.h"
#include "reader/audio_input.h"
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::size_t kCheckedHeaderBytes = 64;
// Where a TAP file that plays over and over starts again: 12 pulses into its data.
constexpr std::uint64_t kReplayOffset = 32;

// TAP: 2.7 pulse units per TAP unit, less 32.
constexpr unsigned kTapScaleNumerator = 27;
constexpr unsigned kTapScaleDenominator = 10;
constexpr unsigned kTapOffset = 32;

// A TAP byte's longest pulse in pulse units: what a version 0 pause is known to exceed.
constexpr std::uint32_t kLongestTapByteUnits = 255 * kTapScaleNumerator / kTapScaleDenominator;
void Line(Reader& r, std::string_view text = {}) {
  r.pc.DosPrint(text);
  r.pc.DosPrint("\r\n");
}

// A refused file is closed at once: the next name may be the same file, mended meanwhile.
void Refuse(Reader& r, const std::string& message, bool fromCommandLine) {
  CloseSignalFile(r);
  Line(r, message);
  common::Beep(r.console);
  if (fromCommandLine) r.pc.Exit(pc::kExitError);
}

std::uint16_t ReadIntoBuffer(Reader& r) {
  FileSourceState& f = r.file;
  std::size_t got = 0;
  // A read error after the file was accepted has no message of its own: it ends the data as the
  // end of the file does.
  if (r.pc.Files().Read(f.file, f.InputBuffer, got) != pc::kDosOk) got = 0;
  return static_cast<std::uint16_t>(got);
}

// The clock a TAP file's pulse bytes count in, when the header names a machine whose clock is
// not the C64's; 0 for a file read as the C64's, as every file without such a name is.
std::uint32_t ForeignClock(const common::TapHeader& tap) {
  if (tap.platform == common::kTapPlatformVic20 || tap.platform == common::kTapPlatformC16) {
    return common::TapPlatformClock(tap.platform, tap.video);
  }
  return 0;
}

// A pulse byte's lengths under the file's header; 0 is a pause and never looked up.
TapByteLengths TapLengthsOf(const common::TapHeader& tap, std::uint32_t b) {
  // Another machine's cycles become the C64's before the scale: the classes were made for them.
  const std::uint32_t clock = ForeignClock(tap);
  const std::uint32_t scaled =
      clock == 0 ? b * kTapScaleNumerator / kTapScaleDenominator
                 : static_cast<std::uint32_t>(std::uint64_t{b} * kTapScaleNumerator *
                                              common::kClockC64Pal /
                                              (std::uint64_t{kTapScaleDenominator} * clock));
  TapByteLengths lengths;
  // The whole length keeps a pulse shorter than the offset as the shortest there is, not as a
  // wrapped long one.
  lengths.wide = static_cast<PulseUnits>(scaled > kTapOffset ? scaled - kTapOffset : 1);
  lengths.narrow = static_cast<std::uint8_t>((scaled - kTapOffset) & 0xFF);
  return lengths;
}

}  // namespace

void CloseSignalFile(Reader& r) {
  FileSourceState& f = r.file;
  // The sound input reads through the handle: it goes first.
  r.audio.source.reset();
  if (f.file == pc::kNoHandle) return;
  // Opened for reading only: a failing close loses nothing.
  (void)r.pc.Files().Close(f.file);
  f.file = pc::kNoHandle;
}

bool ReplaysAtEnd(const ReaderSettings& s) {
  return s.Param1 == "-V" || s.Param1 == "-M" || s.Param2 == "-M";
}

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
      s.SignalFileName = common::Ask(r.console, s.TapSource ? "TAP file ?" : "WAV file ?");
      if (s.SignalFileName.empty()) r.pc.Exit(pc::kExitOk);
      Line(r);
    }
    const std::string& name = s.SignalFileName;
    CloseSignalFile(r);
    if (files.Open(name, pc::DosAccess::Read, f.file) != pc::kDosOk) {
      f.file = pc::kNoHandle;
      Refuse(r, "File not found - " + name, fromCommandLine);
      continue;
    }
    // The first save would overwrite the tape being read, and the rest of it with the save.
    if (!r.output.OutputPath.empty() && files.SameFile(name, r.output.OutputPath)) {
      Refuse(r, name + " - is the output file as well, choose another output name",
             fromCommandLine);
      continue;
    }
    f.InputBuffer.assign(kInputBufferSize, 0);
    f.BufferPos = kInputBufferSize;
    f.fill = 0;
    s.InputEnded = false;
    std::size_t got = 0;
    // A header that cannot be read is refused as one that is not there.
    if (files.Read(f.file, std::span(f.InputBuffer).first(kCheckedHeaderBytes), got) !=
        pc::kDosOk) {
      got = 0;
    }
    const std::span<const std::uint8_t> head(f.InputBuffer.data(), got);
    if (s.TapSource) {
      f.tap = common::ParseTapHeader(head);
      if (f.tap.check == common::TapHeaderCheck::NotTap) {
        Refuse(r, name + " - is not a valid TAP file", fromCommandLine);
        continue;
      }
      r.source = f.tap.version == common::kTapVersionHalfWaves ? SourceKind::TapHalfWaveFile
                                                               : SourceKind::TapFile;
      for (std::size_t b = 1; b < f.tapLengths.size(); ++b) {
        f.tapLengths[b] = TapLengthsOf(f.tap, static_cast<std::uint8_t>(b));
      }
      // From the first pulse byte: starting behind the 64 header bytes checked would drop 44
      // pulses, enough to cut a short leader.
      RepositionInput(r, common::kTapHeaderSize);
      return;
    }
    if (const std::string refusal = OpenAudioInput(r, head); !refusal.empty()) {
      Refuse(r, name + refusal, fromCommandLine);
      continue;
    }
    r.source = SourceKind::WavFile;
    AskPolarity(r);
    // Unless an answer or an option said which way up, the tape says it.
    FindPolarity(r, s.polarity != Polarity::FromTape);
    return;
  }
}

void RepositionInput(Reader& r, std::uint64_t offset) {
  if (r.source == SourceKind::WavFile) {
    RestartAudioInput(r);
    return;
  }
  FileSourceState& f = r.file;
  f.BufferPos = kInputBufferSize;
  std::uint64_t position = 0;
  // Seeking a file open for reading fails only on a bad handle; the next read then ends the data.
  (void)r.pc.Files().Seek(f.file, static_cast<std::int64_t>(offset), pc::DosSeekOrigin::Start,
                          position);
}

std::uint8_t ReadInputByteRefilling(Reader& r) {
  FileSourceState& f = r.file;
  if (f.BufferPos == kInputBufferSize) {
    RefillInput(r);
    f.BufferPos = 0;
  }
  // Nothing to read even after a rewind (a file that ends before byte 33, where a replay starts): a
  // 0 byte, which is no pulse.
  const std::uint8_t value = f.fill == 0 ? 0 : f.InputBuffer[f.BufferPos];
  ++f.BufferPos;
  if (f.BufferPos >= f.fill) f.BufferPos = kInputBufferSize;
  return value;
}

void RefillInput(Reader& r) {
  FileSourceState& f = r.file;
  f.fill = ReadIntoBuffer(r);
  if (f.fill != 0) return;
  if (ReplaysAtEnd(r.settings)) {
    RepositionInput(r, kReplayOffset);
    f.fill = ReadIntoBuffer(r);
    return;
  }
  CloseSignalFile(r);
  r.settings.InputEnded = true;
  StopLoad(r);
}

std::uint8_t TapPause(Reader& r) {
  const std::uint8_t version = r.file.tap.version;
  if (version == common::kTapVersionStretches || version == common::kTapVersionHalfWaves) {
    // The stretch's length belongs to the 0: three bytes that are no pulses.
    std::uint32_t cycles = 0;
    for (std::size_t i = 0; i < common::kTapLongPauseSize; ++i) {
      cycles |= std::uint32_t{ReadInputByte(r)} << (8 * i);
    }
    r.pulses.GapUnits =
        static_cast<std::uint32_t>(std::uint64_t{cycles} * kTapScaleNumerator /
                                   (kTapScaleDenominator * common::kCyclesPerTapUnit));
    r.pulses.GapExact = true;
  } else {
    // Version 0 tells only that the stretch was longer than any pulse byte.
    r.pulses.GapUnits = kLongestTapByteUnits;
    r.pulses.GapExact = false;
  }
  r.pulses.WidePulse = 0;
  return 0;
}

std::uint8_t TapHalfWavePulse(Reader& r) {
  std::uint32_t whole = 0;
  for (int half = 0; half < 2; ++half) {
    const std::uint8_t b = ReadInputByte(r);
    // A stretch without pulses ends the pulse it cuts into: no pulse.
    if (b == 0) return TapPause(r);
    whole += b;
  }
  if (whole < r.file.tapLengths.size()) {
    const TapByteLengths& lengths = r.file.tapLengths[whole];
    r.pulses.WidePulse = lengths.wide;
    return lengths.narrow;
  }
  // Longer than any pulse byte of the other versions: the C16/+4's search sees its whole length,
  // the 8-bit classes no pulse, as of a WAV cycle that long.
  r.pulses.WidePulse = TapLengthsOf(r.file.tap, whole).wide;
  return 0;
}

}  // namespace reader
