// The signal from a file: a TAP file (one byte per pulse) or an 8-bit mono WAV file (one pulse per
// cycle found in the samples), read through one buffer and turned into pulse lengths.
//
// What is read of the two files (their full layouts are in common/cbm_tape.h):
//   TAP   0 "C64-TAPE-RAW"   12 version   20.. one byte per pulse in TAP units (8 Commodore
//         cycles); a 0 byte is a stretch without pulses, in versions 1 and 2 followed by the
//         stretch's length in cycles, 24 bits.
//   WAV   0 "RIFF"   8 "WAVEfmt"   22 channels (low byte)   24 sample rate   32 block alignment
//         (low byte)   64.. unsigned 8-bit samples around 128. The chunks are not walked: the
//         samples are taken from byte 64 on, whatever the header's own length.
//
// Lengths leave here in pulse units, 0..255, 0 meaning no pulse. A TAP unit counts 2.7 pulse units,
// less an offset of 32. A WAV cycle runs from one falling crossing of 110 to the next, timed in
// quarter samples (two stages that each put the mean between two values) and scaled by the sample
// rate, all in 16-bit arithmetic whose wraps the decoder's thresholds were made with.

#include "common/text.h"
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::size_t kCheckedHeaderBytes = 64;
// Where a file that plays over and over starts again: 12 pulses into a TAP file's data, inside a
// WAV file's header.
constexpr std::uint64_t kReplayOffset = 32;

// TAP: 2.7 pulse units per TAP unit, less 32.
constexpr unsigned kTapScaleNumerator = 27;
constexpr unsigned kTapScaleDenominator = 10;
constexpr unsigned kTapOffset = 32;

// WAV: 441000 divided by the rate is RateFactor, kept in 8 bits; outside these rates it is 0 or
// no longer fits, and every length would be 0 or wrong.
constexpr std::uint32_t kRateFactorDividend = 441000;
constexpr std::uint32_t kLowestSampleRate = 1730;
constexpr std::uint32_t kHighestSampleRate = 441000;
constexpr std::uint8_t kRisingLevel = 128;
constexpr std::uint8_t kFallingLevel = 110;
constexpr std::uint16_t kQuarterScale = 10;
constexpr std::uint16_t kCrossingWeight = 5;
constexpr std::uint16_t kStepsPerUnit = 13;
constexpr std::uint16_t kWavOffset = 37;
constexpr std::uint16_t kLargestFileLength = 255;
// About 6 ms: three times the C16/+4's long pulse; a longer cycle is a stretch without signal.
constexpr std::int64_t kWidestWavLength = 2047;
// A search that meets the file's end twice in one call has been through all of it without
// finding its crossing.
constexpr std::uint32_t kRewindsPerFruitlessSearch = 2;

void Line(Reader& r, std::string_view text = {}) {
  r.pc.DosPrint(text);
  r.pc.DosPrint("\r\n");
}

void CloseSignalFile(Reader& r);

// A refused file is closed at once: the next name may be the same file, mended meanwhile.
void Refuse(Reader& r, const std::string& message, bool fromCommandLine) {
  CloseSignalFile(r);
  Line(r, message);
  common::Beep(r.console);
  if (fromCommandLine) r.pc.Exit(pc::kExitError);
}

bool ReplaysAtEnd(const ReaderSettings& s) {
  return s.Param1 == "-V" || s.Param1 == "-M" || s.Param2 == "-M";
}

void CloseSignalFile(Reader& r) {
  FileSourceState& f = r.file;
  if (f.file == pc::kNoHandle) return;
  // Opened for reading only: a failing close loses nothing.
  (void)r.pc.Files().Close(f.file);
  f.file = pc::kNoHandle;
}

std::uint16_t ReadIntoBuffer(Reader& r) {
  FileSourceState& f = r.file;
  std::size_t got = 0;
  // A read error after the file was accepted has no message of its own: it ends the data as the
  // end of the file does.
  if (r.pc.Files().Read(f.file, f.InputBuffer, got) != pc::kDosOk) got = 0;
  return static_cast<std::uint16_t>(got);
}

// One doubling stage: each source value gives the value before it, then the mean of the two.
template <typename Source>
std::uint8_t Doubled(DoublingStage& stage, Source&& next) {
  if (stage.counter == 1) {
    stage.counter = 3;
    stage.previous = stage.current;
    stage.current = next();
    stage.middle = static_cast<std::uint8_t>((stage.previous + stage.current) / 2);
  }
  const std::uint8_t result = stage.counter == 3 ? stage.previous : stage.middle;
  --stage.counter;
  return result;
}

std::uint8_t NextQuarterSample(Reader& r) {
  FileSourceState& f = r.file;
  ++f.QuarterCount;
  return Doubled(f.secondStage,
                 [&] { return Doubled(f.firstStage, [&] { return ReadInputByte(r); }); });
}

// The clock a TAP file's pulse bytes count in, when the header names a machine whose clock is
// not the C64's; 0 for a file read as the C64's, as every file without such a name is.
std::uint32_t ForeignClock(const common::TapHeader& tap) {
  if (tap.platform == common::kTapPlatformVic20 || tap.platform == common::kTapPlatformC16) {
    return common::TapPlatformClock(tap.platform, tap.video);
  }
  return 0;
}

// The same length without the 16-bit wraps and without the 8-bit limit; 0 (no pulse) for a cycle
// that is no tape pulse at all, shorter than the offset or longer than any pulse of any machine.
PulseUnits WideWavLength(std::uint16_t quarters, std::uint8_t rateFactor, std::uint8_t valueNow) {
  std::int64_t d = std::int64_t{quarters} * kQuarterScale * rateFactor / 4;
  d -= std::int64_t{kCrossingWeight} * (std::int64_t{kFallingLevel} - valueNow);
  d = d / kStepsPerUnit - kWavOffset;
  return d >= 1 && d <= kWidestWavLength ? static_cast<PulseUnits>(d) : 0;
}

std::uint8_t TapPulse(Reader& r) {
  const std::uint8_t b = ReadInputByte(r);
  if (b == 0) {
    const std::uint8_t version = r.file.tap.version;
    if (version == 1 || version == 2) {
      // The stretch's length belongs to the 0: three bytes that are no pulses.
      for (std::size_t i = 0; i < common::kTapLongPauseSize; ++i) (void)ReadInputByte(r);
    }
    r.pulses.WidePulse = 0;
    return 0;
  }
  // Another machine's cycles become the C64's before the scale: the classes were made for them.
  const std::uint32_t clock = ForeignClock(r.file.tap);
  const std::uint32_t scaled =
      clock == 0 ? b * kTapScaleNumerator / kTapScaleDenominator
                 : static_cast<std::uint32_t>(std::uint64_t{b} * kTapScaleNumerator *
                                              common::kClockC64Pal /
                                              (std::uint64_t{kTapScaleDenominator} * clock));
  // The whole length keeps a pulse shorter than the offset as the shortest there is, not as a
  // wrapped long one.
  r.pulses.WidePulse = static_cast<PulseUnits>(scaled > kTapOffset ? scaled - kTapOffset : 1);
  return static_cast<std::uint8_t>((scaled - kTapOffset) & 0xFF);
}

std::uint8_t WavPulse(Reader& r) {
  FileSourceState& f = r.file;
  const std::uint32_t rewindsAtStart = f.rewinds;
  std::uint32_t refillsSeen = f.refills;
  // A file without the crossing sought would keep the search here for ever (in the modes that
  // replay it) or for the whole file: at each refill the search looks whether it has been through
  // the file or whether Esc was pressed, and then gives no pulse, so the caller sees the Esc. The
  // last crossing stays, so a length found later is measured as it would have been.
  const auto giveUp = [&] {
    if (f.refills == refillsSeen) return false;
    refillsSeen = f.refills;
    if (f.rewinds - rewindsAtStart >= kRewindsPerFruitlessSearch) return true;
    return common::EscPressed(r.console);
  };
  do {
    f.valueBefore = f.valueNow;
    f.valueNow = NextQuarterSample(r);
    if (giveUp()) return 0;
  } while (!(f.valueNow > kRisingLevel && f.valueNow > f.valueBefore));
  do {
    f.valueBefore = f.valueNow;
    f.valueNow = NextQuarterSample(r);
    if (giveUp()) return 0;
  } while (!(f.valueNow < kFallingLevel && f.valueNow < f.valueBefore));

  const auto quarters = static_cast<std::uint16_t>(f.QuarterCount - f.LastCrossing);
  r.pulses.WidePulse = WideWavLength(quarters, f.RateFactor, f.valueNow);
  auto d = static_cast<std::uint16_t>(quarters * kQuarterScale);
  f.LastCrossing = f.QuarterCount;
  d = static_cast<std::uint16_t>(d * f.RateFactor);
  d = static_cast<std::uint16_t>(d >> 2);
  d = static_cast<std::uint16_t>(d - kCrossingWeight * (kFallingLevel - f.valueNow));
  d = static_cast<std::uint16_t>(d / kStepsPerUnit);
  d = static_cast<std::uint16_t>(d - kWavOffset);
  return d <= kLargestFileLength ? static_cast<std::uint8_t>(d) : 0;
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
    const std::string& name = s.SignalFileName;
    CloseSignalFile(r);
    if (files.Open(name, pc::DosAccess::Read, f.file) != pc::kDosOk) {
      f.file = pc::kNoHandle;
      Refuse(r, "File not found - " + name, fromCommandLine);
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
      r.source = SourceKind::TapFile;
      // From the first pulse byte: starting behind the 64 header bytes checked would drop 44
      // pulses, enough to cut a short leader.
      RepositionInput(r, common::kTapHeaderSize);
      return;
    }
    const common::WavHeader wav = common::ParseWavHeader(head);
    if (wav.check == common::WavHeaderCheck::NotWav) {
      Refuse(r, name + " - is not a valid WAV file", fromCommandLine);
      continue;
    }
    if (wav.check == common::WavHeaderCheck::NotMono8Bit) {
      Refuse(r, name + " - is not an 8-bit mono WAV file", fromCommandLine);
      continue;
    }
    // The rate field's 32 bits: a rate above 65535 Hz taken by its low half alone would give a
    // wrong scale.
    if (wav.sampleRate < kLowestSampleRate || wav.sampleRate > kHighestSampleRate) {
      Refuse(r, name + " - is not a WAV file of 1730 to 441000 Hz", fromCommandLine);
      continue;
    }
    f.RateFactor = static_cast<std::uint8_t>(kRateFactorDividend / wav.sampleRate);
    r.source = SourceKind::WavFile;
    if (s.Param2 == "-A") {
      r.pc.DosPrint("Change signal polarity (Y/N) ?");
      if (common::IsYes(common::readLine(r.console))) s.PolarityMask ^= 0xFF;
    }
    RepositionInput(r, common::kWavReaderDataOffset);
    return;
  }
}

void RepositionInput(Reader& r, std::uint64_t offset) {
  FileSourceState& f = r.file;
  f.BufferPos = kInputBufferSize;
  std::uint64_t position = 0;
  // Seeking a file open for reading fails only on a bad handle; the next read then ends the data.
  (void)r.pc.Files().Seek(f.file, static_cast<std::int64_t>(offset), pc::DosSeekOrigin::Start,
                          position);
}

std::uint8_t ReadInputByte(Reader& r) {
  FileSourceState& f = r.file;
  if (f.BufferPos == kInputBufferSize) {
    RefillInput(r);
    f.BufferPos = 0;
  }
  // Nothing to read even after a rewind (a file that ends within its first 33 bytes): a 0 byte,
  // which is no pulse in a TAP file and no crossing in a WAV file.
  std::uint8_t value = f.fill == 0 ? 0 : f.InputBuffer[f.BufferPos];
  if (!r.settings.TapSource) value ^= r.settings.PolarityMask;
  ++f.BufferPos;
  if (f.BufferPos >= f.fill) f.BufferPos = kInputBufferSize;
  return value;
}

void RefillInput(Reader& r) {
  FileSourceState& f = r.file;
  ++f.refills;
  f.fill = ReadIntoBuffer(r);
  if (f.fill != 0) return;
  if (ReplaysAtEnd(r.settings)) {
    ++f.rewinds;
    RepositionInput(r, kReplayOffset);
    f.fill = ReadIntoBuffer(r);
    return;
  }
  CloseSignalFile(r);
  r.settings.InputEnded = true;
  StopLoad(r);
}

std::uint8_t FilePulse(Reader& r) {
  return r.source == SourceKind::TapFile ? TapPulse(r) : WavPulse(r);
}

}  // namespace reader
