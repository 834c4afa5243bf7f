// The TAP sink. The layout is in common/cbm_tape.h; we create version 0. The codes collect in
// TapBuffer and go to disk 32768 bytes at a time. The length field is written last, from the size
// the file really has, so an appended file and a transfer broken off with Esc both end up with a
// correct header.
#include <algorithm>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::uint8_t kTapVersionWritten = 0;

}  // namespace

void TapSink::Open(Writer& w) {
  file = {pc::DosFile(w.pc.Files()), pc::kDosOk};
  TapBuffer.assign(kTapBufferSize, 0);
  tapFill = 0;
  std::uint16_t result;
  if (w.settings.TapAppend) {
    result = file.dos.Open(w.settings.OutputFilePath, pc::DosAccess::ReadWrite);
    std::uint64_t position = 0;
    if (result == pc::kDosOk) result = file.dos.Seek(0, pc::DosSeekOrigin::End, position);
  } else {
    result = file.dos.Create(w.settings.OutputFilePath);
    // The length field stays 0 until the close patches it from the file's real size.
    const auto header = common::MakeTapHeader(kTapVersionWritten);
    std::copy(header.begin(), header.end(), TapBuffer.begin());
    tapFill = header.size();
  }
  if (result != pc::kDosOk) {
    common::writeLine(w.console);
    ReportSinkFailure(w, result);
    w.pc.Exit(pc::kExitError);
  }
}

void TapSink::Flush() {
  file.Write(std::span<const std::uint8_t>(TapBuffer).first(tapFill));
  tapFill = 0;
}

void TapSink::Pause(Writer& /*w*/, const TapePause& pause) {
  for (std::uint16_t i = 0; i < pause.zeroCodes; ++i) Append(0);
}

SinkReport TapSink::Finish(Writer& w) {
  Flush();
  return file.Close(w.settings.OutputFilePath, common::kTapHeaderSize, common::PatchTapLength);
}

}  // namespace writer
