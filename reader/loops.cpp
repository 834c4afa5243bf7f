// The three ways a load runs, block after block, and the end they share. A loop is the only
// stage that ends the program (besides the stop path of the pulse stream, on Esc or at the end
// of a signal file).
#include <string>

#include "reader/reader.h"

namespace reader {

namespace {

// The RAW loop's rows per block, counted from its first row: the error display, READING,
// CHECKING, SPEED, STATUS, SAVING. FindBlock's line breaks make room for them.
constexpr int kRawBlockRows = 6;
constexpr int kRawFirstRow = 4;  // the row below "SEARCHING"
constexpr int kRawSpeedRow = 3;
constexpr int kRawStatusRow = 4;

// Headers until one of a program; the others stay listed on the screen. FindBlock needs a whole
// leader, so a header's repeated copy is never taken for the next header.
void FindProgramHeader(Reader& r) {
  for (;;) {
    do {
      FindBlock(r);
    } while (!ReadHeaderBlock(r));
    ShowUnread(r);
    ShowHeader(r);
    NoteHeaderFormat(r);
    if (IsProgramType(r.FoundHeader.type)) {
      ExpectBlock(r, r.FoundHeader.size);
      return;
    }
  }
}

}  // namespace

void SingleFileLoop(Reader& r) {
  PrepareOutput(r);
  StartLoading(r);
  // A loader section ahead of the program is listed and passed over.
  do {
    FindProgramHeader(r);
    FindBlock(r);
  } while (!ReadProgramBlock(r));
  SaveBlock(r);
  // The tape may go on in a format that is not read here (after its standard loader, the
  // program just saved): it is not to pass for the program.
  LookOnward(r);
  EndRun(r);
}

void T64Loop(Reader& r) {
  PrepareOutput(r);
  if (const std::string full = T64NoRoom(r); !full.empty()) {
    r.pc.DosPrint("\r\n" + full + " - " + r.output.OutputName + "\r\n");
    common::Beep(r.console);
    common::ExitToDos(r.console, pc::kExitError);
  }
  StartLoading(r);
  for (;;) {
    FindProgramHeader(r);
    // Once the image is full the tape is read on to the next program, which is named: no program
    // is left behind unseen.
    if (const std::string full = T64NoRoom(r); !full.empty()) {
      RefuseProgram(r, full);
      EndRun(r);
    }
    FindBlock(r);
    r.output.T64Collecting = true;
    if (!ReadProgramBlock(r)) continue;
    SaveBlock(r);
  }
}

void RawLoop(Reader& r) {
  MakeRawPrefix(r);
  StartLoading(r);
  common::Console& c = r.console;
  // RAW blocks have no header shown, so none can be doubted: a block is judged by itself (and by
  // the length a program's header block announced before it).
  r.decoder.headerSure = true;
  ExpectAnyBlock(r);
  r.output.RawBlockNumber = 0;
  c.StatusRow = kRawFirstRow;
  common::SetCursor(c, 1, kRawFirstRow);
  for (;;) {
    r.output.BlankLinesDone = false;
    FindRawBlock(r);
    if (ShowUnread(r)) {
      r.output.BlankLinesDone = false;
      MakeRawRoom(r);
    }
    common::ReadCursorRow(c);
    c.StatusRow = static_cast<std::uint8_t>(c.StatusRow - kRawBlockRows);
    common::SetCursor(c, 1, c.StatusRow);
    r.decoder.ErrorRow = c.StatusRow;

    ReadRawBlock(r);

    // The passes wrote straight into video memory, so the cursor is still on the block's first
    // row.
    common::ReadCursorRow(c);
    common::SetCursor(c, 1, c.StatusRow + kRawSpeedRow);
    common::TeletypeText(c, PaddedLabel("SPEED"));
    common::TeletypeNumber(c, r.settings.speed);
    common::TeletypeText(c, "\r\n");
    c.StatusRow = static_cast<std::uint8_t>(c.StatusRow + kRawStatusRow);
    SaveBlock(r);
    ++r.output.RawBlockNumber;
    if (r.output.reachedSignalFile || common::EscPressed(c)) EndRun(r);
  }
}

void EndRun(Reader& r) {
  if (r.output.unreadShown) r.exitCode = pc::kExitError;
  common::CursorOn(r.console);
  common::SetBorderColour(r.console, 0);
  r.pc.Out(pc::kPortDacPixelMask, 0xFF);
  r.pc.EnableInterrupts();
  common::ExitToDos(r.console, r.exitCode);
}

}  // namespace reader
