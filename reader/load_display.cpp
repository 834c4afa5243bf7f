// The load screen, drawn from what the passes report: the pass lines with their
// byte counters below the catalogue entry, and the error display to their right.
//
//   ErrorRow      "- - - ERRORS - - -" from column 28
//   ErrorRow + 1  BUFFER FULL, from column 29
//   ErrorRow + 2  READ x n, with !S at column 33 after a resynchronisation
//   ErrorRow + 3  CHKSUM x n (parity errors)
//   ErrorRow + 4  COMP   x n (bytes both copies gave sure and different)
// The pass lines take the rows from StatusRow + 1 on, READING then CHECKING; StatusRow ends on the
// row the STATUS line is printed on.
#include <string>

#include "reader/reader.h"

namespace reader {

namespace {

constexpr int kCounterColumn = 12;
constexpr int kErrorTitleColumn = 28;
constexpr int kErrorLabelColumn = 29;
constexpr int kErrorTimesColumn = 36;
constexpr int kErrorCountColumn = 38;
constexpr int kResyncColumn = 33;
// The row between the title and the READ count is free in both screen layouts (after a header
// it is the START line's, in RAW mode the READING line's; both end before column 28).
constexpr int kBufferFullLine = 1;
constexpr int kReadErrorLine = 2;
constexpr int kChecksumErrorLine = 3;
constexpr int kCompareErrorLine = 4;
// A turbo block's addresses replace the START, END and SIZE values of its header's entry.
constexpr int kStartLine = 1, kEndLine = 2, kSizeLine = 3;
constexpr int kValueColumn = 12;
constexpr int kValueWidth = 16;  // up to the name's end, before the error display
// The pass rows a turbo block clears (READING and CHECKING of the stub before it), up to the
// error display.
constexpr int kPassRows = 2;
constexpr int kPassRowWidth = 27;

constexpr int kRawBlankLinePairs = 3;  // "\r\n\r\n" three times: six line breaks

const std::string kReadingLabel = PaddedLabel("READING");
const std::string kCheckingLabel = PaddedLabel("CHECKING");

std::uint8_t RowBelow(std::uint8_t row, int lines) {
  return static_cast<std::uint8_t>(row + lines);
}

void ClearRow(common::Console& c, int row, int column, int width) {
  common::WriteAt(c, std::string(static_cast<std::size_t>(width), ' '), column, row);
}

}  // namespace

void MakeRawRoom(Reader& r) {
  if (r.output.BlankLinesDone) return;
  r.output.BlankLinesDone = true;
  for (int i = 0; i < kRawBlankLinePairs; ++i) common::TeletypeText(r.console, "\r\n\r\n");
}

void ScreenLoadDisplay::LeaderPassed() {
  if (r_.settings.OutputKind == kOutputRaw) MakeRawRoom(r_);
}

void ScreenLoadDisplay::PassBegun(PassKind kind) {
  common::Console& c = r_.console;
  std::uint8_t& row = c.StatusRow;
  ++row;
  if (kind == PassKind::Turbo) {
    for (int i = 0; i < kPassRows; ++i) ClearRow(c, row + i, 1, kPassRowWidth);
  }
  common::WriteAt(c, kind == PassKind::Check ? kCheckingLabel : kReadingLabel, 1, row);
}

void ScreenLoadDisplay::BytesCounted(std::uint32_t count) {
  common::WriteNumberAt(r_.console, static_cast<std::uint16_t>(count), kCounterColumn,
                        r_.console.StatusRow);
}

void ScreenLoadDisplay::ErrorCounted(int kind) {
  const DecoderState& d = r_.decoder;
  common::Console& c = r_.console;
  common::WriteAt(c, "- - - ERRORS - - -", kErrorTitleColumn, d.ErrorRow);
  if (kind == kErrorRead) {
    const std::uint8_t line = RowBelow(d.ErrorRow, kReadErrorLine);
    common::WriteAt(c, "READ", kErrorLabelColumn, line);
    common::WriteAt(c, "x ", kErrorTimesColumn, line);
    common::WriteNumberAt(c, d.ReadErrors, kErrorCountColumn, line);
  }
  if (kind == kErrorChecksum) {
    const std::uint8_t line = RowBelow(d.ErrorRow, kChecksumErrorLine);
    common::WriteAt(c, "CHKSUM x ", kErrorLabelColumn, line);
    common::WriteNumberAt(c, d.ChecksumErrors, kErrorCountColumn, line);
  }
  if (d.checkPass && (d.CompareErrors > 0 || kind == kErrorCompare)) {
    const std::uint8_t line = RowBelow(d.ErrorRow, kCompareErrorLine);
    // The count is told once more when the block is judged, and may then be smaller.
    common::WriteAt(c, "COMP   x      ", kErrorLabelColumn, line);
    common::WriteNumberAt(c, d.CompareErrors, kErrorCountColumn, line);
  }
}

void ScreenLoadDisplay::Resynchronised() {
  common::WriteAt(r_.console, "!S", kResyncColumn, RowBelow(r_.decoder.ErrorRow, kReadErrorLine));
}

void ScreenLoadDisplay::BufferFull() {
  common::WriteAt(r_.console, "BUFFER FULL", kErrorLabelColumn,
                  RowBelow(r_.decoder.ErrorRow, kBufferFullLine));
}

void ScreenLoadDisplay::AddressesRead(std::uint16_t start, std::uint16_t end) {
  common::Console& c = r_.console;
  const std::uint8_t row = r_.decoder.ErrorRow;
  const auto show = [&](int line, std::uint16_t value) {
    ClearRow(c, row + line, kValueColumn, kValueWidth);
    common::WriteNumberAt(c, value, kValueColumn, row + line);
  };
  show(kStartLine, start);
  show(kEndLine, end);
  show(kSizeLine, static_cast<std::uint16_t>(end - start));
}

void ScreenLoadDisplay::PassEnded(PassKind kind, bool cut) {
  std::uint8_t& row = r_.console.StatusRow;
  switch (kind) {
    case PassKind::Read:
      break;  // the CHECK pass takes the next row
    case PassKind::Check:
      ++row;
      break;
    case PassKind::Single:
    case PassKind::Turbo:
      row = static_cast<std::uint8_t>(row + (cut ? 1 : kPassRows));
      break;
  }
}

}  // namespace reader
