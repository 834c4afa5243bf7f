// The catalogue entry of each header found on the tape, and the STATUS line of a block read.
//
// A header block as the decoder holds it: nine countdown bytes, then the block itself from
// position 9 on: the type byte, the start and the end address (little-endian, the end exclusive)
// and 16 name bytes. The entry shows the name, the type, the speed the header was read with and,
// for program files, start, end and size; its last rows are left free for the READ and CHECK
// passes of the data block that follows.
#include <algorithm>
#include <string>

#include "common/text.h"
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::size_t kTypePosition = kHeaderBlockPosition + common::kHeaderTypeOffset;
constexpr std::size_t kEndPosition = kHeaderBlockPosition + common::kHeaderEndOffset;
// Name bytes up to this code would move the teletype's cursor or ring its bell.
constexpr std::uint8_t kLastControlCode = 13;

// The error display sits on the SPEED row and the pass lines start below the SIZE row, counted
// back from the row the entry leaves the cursor on.
constexpr int kErrorRowsBack = 6;
constexpr int kStatusRowsBack = 3;

std::string TypeText(std::uint8_t type) {
  switch (type) {
    case common::kHeaderTypeBasic:
      return "BASIC FILE";
    case common::kHeaderTypeDataBlock:
      return "DATA BLOCK";
    case common::kHeaderTypeFixed:
      return "FIXED ADDRESS FILE";
    case common::kHeaderTypeSeq:
      return "SEQ FILE";
    case common::kHeaderTypeEndOfTape:
      return "END OF TAPE MARKER";
    default:
      return "UNKNOWN (" + std::to_string(type) + ")";
  }
}

const char* StatusText(std::uint8_t status) {
  switch (status) {
    case kStatusNoErrors:
      return "NO ERRORS FOUND";
    case kStatusSomeErrors:
      return "SOME ERRORS FOUND";
    case kStatusSoFarNoErrors:
      return "SO FAR NO ERRORS FOUND";
    case kStatusNotFinished:
      return "NOT FINISHED LOADING";
    default:
      return "";
  }
}

// What the block's own checksum and the header's size say, beside the status.
std::string VerdictText(const BlockVerdict& v) {
  if (!v.judged) return {};
  std::string text = "  ";
  if (!v.checksumRead) {
    text += "NO CHECKSUM";
  } else {
    text += v.checksumOk ? "CHECKSUM OK" : "CHECKSUM WRONG";
  }
  if (v.complete && !v.lengthOk) text += ", SIZE WRONG";
  if (v.unsureBytes > 0) text += ", " + std::to_string(v.unsureBytes) + " UNSURE";
  return text;
}

}  // namespace

std::string PaddedLabel(std::string_view word) {
  std::string text(word);
  text.resize(kLabelWidth, common::kFiller);
  text += ' ';
  return text;
}

bool IsProgramType(std::uint8_t type) {
  return type == common::kHeaderTypeBasic || type == common::kHeaderTypeFixed;
}

std::string ShownName(std::span<const std::uint8_t> name) {
  std::string shown;
  for (const std::uint8_t byte : name)
    shown += byte > kLastControlCode ? static_cast<char>(byte) : ' ';
  return shown;
}

void ShowHeader(Reader& r) {
  std::fill(r.decoder.DataBuffer.begin(), r.decoder.DataBuffer.end(), 0);

  const auto& h = r.decoder.HeaderBuffer;
  FoundHeaderRecord& found = r.FoundHeader;
  found.type = h[kTypePosition];
  found.start = common::ReadWord(h, kStartPosition);
  found.end = common::ReadWord(h, kEndPosition);
  found.size = static_cast<std::uint16_t>(found.end - found.start);
  found.FoundName = ShownName(std::span(h).subspan(kNamePosition, common::kHeaderShownNameSize));

  common::Console& c = r.console;
  common::TeletypeText(c, "\r\n" + PaddedLabel("FOUND") + found.FoundName + "\r\n");
  common::TeletypeText(c, PaddedLabel("TYPE") + TypeText(found.type));
  // Neither copy gave every byte of the header sure, or its checksum disagrees: the name, the
  // type or the addresses may be wrong.
  if (!r.decoder.headerSure) common::TeletypeText(c, "  HEADER NOT SURE");
  common::TeletypeText(c, "\r\n" + PaddedLabel("SPEED"));
  common::TeletypeNumber(c, r.settings.speed);
  if (IsProgramType(found.type)) {
    common::TeletypeText(c, "\r\n" + PaddedLabel("START"));
    common::TeletypeNumber(c, found.start);
    common::TeletypeText(c, "\r\n" + PaddedLabel("END"));
    common::TeletypeNumber(c, found.end);
    common::TeletypeText(c, "\r\n" + PaddedLabel("SIZE"));
    common::TeletypeNumber(c, found.size);
    common::TeletypeText(c, "\r\n\r\n");
  }
  common::TeletypeText(c, "\r\n");

  common::ReadCursorRow(c);
  const int row = c.StatusRow;
  r.decoder.ErrorRow = static_cast<std::uint8_t>(row - kErrorRowsBack);
  c.StatusRow = static_cast<std::uint8_t>(row - kStatusRowsBack);
}

void ShowStatus(Reader& r) {
  common::SetCursor(r.console, 1, r.console.StatusRow);
  common::TeletypeText(r.console, PaddedLabel("STATUS") + StatusText(r.decoder.LoadStatus) +
                                      VerdictText(r.decoder.verdict) + "\r\n");
}

}  // namespace reader
