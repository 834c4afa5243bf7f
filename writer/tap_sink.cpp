// The TAP sink. The layout is in common/cbm_tape.h. A new file names the machine the tape is for
// and is version 0, but version 1 for the C16/+4, whose tapes emulators play only from version 1
// on; an appended file keeps its own header and is written in its own version. The codes collect
// in TapBuffer and go to disk 32768 bytes at a time. The length field is written last, from the
// size the file really has, so an appended file and a transfer broken off with Esc both end up
// with a correct header.
//
// A stretch without pulses (a pause, the trailer) is its zero codes as zero bytes in version 0; in
// version 1 it is one 0 followed by the same time in cycles of the tape's machine, 24 bits
// little-endian (several such records should it ever exceed 24 bits).
#include <algorithm>
#include <array>
#include <string>

#include "common/cbm_tape.h"
#include "common/file_lock.h"
#include "writer/writer.h"

namespace writer {

namespace {

// "the C64", or the number of a platform byte that names no machine.
std::string MachineName(std::uint8_t platform) {
  switch (platform) {
    case common::kTapPlatformC64:
      return "the C64";
    case common::kTapPlatformVic20:
      return "the VIC20";
    case common::kTapPlatformC16:
      return "the C16/+4";
    case common::kTapPlatformPet:
      return "the PET";
    default:
      return "platform " + std::to_string(platform);
  }
}

// TAP codes are never speed-adjusted and stay within a byte. The rows' codes count C64 cycles,
// which is what a C64 or a PET tape has always held; a VIC20 or a C16/+4 runs on a clock of its
// own, so its codes are the real pulses, the half-periods, counted in that clock: an emulator
// plays them at their own length only so.
PerKind<std::uint8_t> TapCodes(const ActiveTiming& t, std::uint8_t platform, std::uint32_t clock) {
  PerKind<std::uint8_t> c{};
  if (platform == common::kTapPlatformVic20 || platform == common::kTapPlatformC16) {
    const auto halves = HalfPeriods(t);
    for (std::size_t k = 0; k < c.size(); ++k) {
      c[k] = static_cast<std::uint8_t>(common::TapCodeOfPulse(halves[k][0] + halves[k][1], clock));
    }
    return c;
  }
  c[KindIndex(PulseKind::Short)] = static_cast<std::uint8_t>(t.shortCode);
  c[KindIndex(PulseKind::Medium)] = static_cast<std::uint8_t>(t.mediumCode);
  c[KindIndex(PulseKind::Long)] = static_cast<std::uint8_t>(t.longCode);
  c[KindIndex(PulseKind::Separator)] = common::kSeparatorCode;
  c[KindIndex(PulseKind::TurboShort)] = static_cast<std::uint8_t>(t.turboShortCode);
  c[KindIndex(PulseKind::TurboLong)] = static_cast<std::uint8_t>(t.turboLongCode);
  return c;
}

// An append the file cannot take: said before anything is written to it.
[[noreturn]] void RefuseAppend(Writer& w, TapSink& sink, const std::string& why) {
  (void)sink.file.dos.Close();  // opened, read, nothing written
  (void)sink.file.lock.Close();
  StopWithError(w, w.settings.OutputFileName + " - " + why);
}

// Waits while another program appends to the file: two appends at once would both write behind
// the same end, and the header's length would count only one of them.
std::uint16_t LockForAppend(Writer& w, SinkFile& file) {
  file.lock = pc::DosFile(w.pc.Files());
  std::uint16_t result = file.lock.Open(w.settings.OutputFilePath, pc::DosAccess::Read);
  if (result == pc::kDosOk) {
    result = common::LockForAppend(w.console, file.lock, [&] {
      common::writeLine(w.console);
      common::writeLine(w.console, common::InUseText(w.settings.OutputFileName));
    });
  }
  if (result == pc::kDosLockViolation) {
    // Esc: nothing has been written, the file is as it was.
    common::writeLine(w.console, "Stopped.");
    w.pc.Exit(pc::kExitOk);
  }
  return result;
}

// Opens the file to be appended to, checks that this program's tape may go on it and positions
// at its end. The front end saw a whole header when it asked; the file is read again here, once
// no other program appends to it, since its end, its version and the machine it names decide
// where and how this tape is written.
std::uint16_t OpenForAppend(Writer& w, TapSink& sink) {
  SinkFile& file = sink.file;
  std::uint16_t result = LockForAppend(w, file);
  if (result != pc::kDosOk) return result;
  result = file.dos.Open(w.settings.OutputFilePath, pc::DosAccess::ReadWrite);
  if (result != pc::kDosOk) return result;
  std::array<std::uint8_t, common::kTapHeaderSize> header{};
  std::size_t got = 0;
  result = file.dos.Read(header, got);
  if (result == pc::kDosOk) result = file.dos.Seek(0, pc::DosSeekOrigin::End, file.sizeBefore);
  if (result != pc::kDosOk) return result;

  const common::TapHeader tap = common::ParseTapHeader(std::span(header).first(got));
  if (tap.check != common::TapHeaderCheck::Valid) RefuseAppend(w, sink, "is not a valid TAP file");
  // Version 2 stores half-waves: whole pulses appended to it would play at twice their length.
  if (tap.version > common::kTapVersionStretches) {
    RefuseAppend(w, sink,
                 "is a TAP file of version " + std::to_string(tap.version) +
                     ", tapeout appends only to versions 0 and 1");
  }
  if (tap.platform != sink.platform) {
    RefuseAppend(w, sink,
                 "is a TAP file for " + MachineName(tap.platform) + ", not for " +
                     MachineName(sink.platform));
  }
  sink.version = tap.version;
  sink.video = tap.video;
  file.appending = true;
  file.headerBefore.assign(header.begin(), header.end());
  return pc::kDosOk;
}

}  // namespace

void TapSink::Open(Writer& w) {
  file = SinkFile{};
  file.dos = pc::DosFile(w.pc.Files());
  TapBuffer.assign(kTapBufferSize, 0);
  tapFill = 0;
  std::uint16_t result;
  if (w.settings.TapAppend) {
    result = OpenForAppend(w, *this);
  } else {
    version = platform == common::kTapPlatformC16 ? common::kTapVersionStretches
                                                  : common::kTapVersionZeroBytes;
    video = common::kTapVideoPal;
    result = file.dos.Create(w.settings.OutputFilePath);
    // The length field stays 0 until the close patches it from the file's real size.
    const auto header = common::MakeTapHeader(version, platform, video);
    std::copy(header.begin(), header.end(), TapBuffer.begin());
    tapFill = header.size();
  }
  if (result != pc::kDosOk) StopOnSinkOpenFailure(w, result);
  codes = TapCodes(w.timing, platform, common::TapPlatformClock(platform, video));
}

void TapSink::Flush() {
  file.Write(std::span<const std::uint8_t>(TapBuffer).first(tapFill));
  tapFill = 0;
}

void TapSink::Pause(Writer& /*w*/, const TapePause& pause) {
  if (version == common::kTapVersionZeroBytes) {
    for (std::uint16_t i = 0; i < pause.zeroCodes; ++i) Append(0);
    return;
  }
  std::uint64_t cycles =
      common::StretchCycles(pause.zeroCodes, common::TapPlatformClock(platform, video));
  while (cycles > 0) {
    const auto part =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(cycles, common::kTapLongestStretch));
    Append(0);
    for (std::size_t i = 0; i < common::kTapLongPauseSize; ++i) {
      Append(static_cast<std::uint8_t>(part >> (8 * i)));
    }
    cycles -= part;
  }
}

SinkReport TapSink::Finish(Writer& w) {
  // Broken off from outside, an append is taken back: half a program on the end of a tape is worth
  // less than the tape as it was. Esc, the user's own stop at the keyboard, completes it.
  SinkReport report;
  if (file.appending && w.pc.StopRequested()) {
    report = file.Undo(w.settings.OutputFilePath, pc::kDosOk);
    if (report.left == SinkReport::Left::PutBack) report.outcome = SinkReport::Outcome::Undone;
  } else {
    Flush();
    report = file.Close(w.settings.OutputFilePath, common::kTapHeaderSize, common::PatchTapLength);
  }
  // Complete or put back: the next program may append.
  (void)file.lock.Close();
  return report;
}

}  // namespace writer
