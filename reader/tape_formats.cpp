// Which format a program on the tape is in, told from the tape itself, and the reading of the
// block that follows its header as that format asks.
//
//   standard      header pair, program pair                      (C64, VIC20, PET, FAST CBM)
//   TURBO TAPE    header pair for $032C-$033C whose bytes after the name are the turbo loader,
//                 the 16-byte stub pair, the turbo block        (C64 or VIC20 loader)
//   FAST SAVE 64  header pair for $02A7-$0304, the 93-byte loader pair, a header pair without a
//                 name, the program block once
//   C16/+4        the standard layout in the C16/+4's own pulses (c16_decoder.cpp)
//
// A turbo header is known by its loader: the header buffer holds the block's first 183 bytes, so
// the loader's first 162 bytes are compared. The FAST SAVE 64 loader is known by its block, every
// byte but those patched for the program. Neither loader is saved as a program: the turbo block
// takes the place of the stub in the header's entry, with the addresses it carries, and the FAST
// SAVE 64 loader is listed with its status and left. The single copy of a FAST SAVE 64 program has
// no repeat to be compared with, so its block's own XOR checksum (which the standard reading never
// looks at) gives its status.
//
// A RAW load shows no headers, but reads the blocks as they come all the same: a header block
// (192 bytes) with the turbo loader announces the stub and then the turbo block, saved with its
// four address bytes in front of the data (a RAW file is a block's bytes after its sync, without
// the checksum); one for $02A7-$0304 announces the FAST SAVE 64 loader, which announces a program
// header whose block comes once.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "common/loader_code.h"
#include "reader/reader.h"

namespace reader {

namespace {

// A header block read as a data block: its 192 bytes and the checksum.
constexpr std::size_t kHeaderBlockRead = common::kHeaderBlockSize + 1;

// The FOUND row: the name ends at column 27, the rest of the row is free.
constexpr int kFormatColumn = 29;
// The catalogue entry of a program header runs from the FOUND row two above ErrorRow; another
// header's entry ends with the SPEED row, and StatusRow is its FOUND row.
constexpr int kFoundRowsAboveErrorRow = 2;
constexpr int kSizeRowBelowErrorRow = 3;
// The rows the CHECK pass would take (CHECKING, and the step to the STATUS row).
constexpr int kCheckPassRows = 2;

const std::string kLoaderLine = PaddedLabel("LOADER") + "NOT SAVED\r\n";
const std::string kNoTurboBlockLine = "TURBO BLOCK NOT FOUND\r\n";

std::string_view FormatName(TapeFormat format) {
  switch (format) {
    case TapeFormat::Turbo64:
      return "TURBO TAPE 64";
    case TapeFormat::TurboVic:
      return "TURBO TAPE VIC";
    case TapeFormat::FastSaveLoader:
    case TapeFormat::FastSave64:
      return "FAST SAVE 64";
    case TapeFormat::C16:
      return "C16/+4";
    case TapeFormat::Standard:
      break;
  }
  return {};
}

common::TapeHeaderBlock HeaderRead(const Reader& r) {
  return common::ParseTapeHeaderBlock(
      std::span(r.decoder.HeaderBuffer).subspan(kHeaderBlockPosition));
}

// As much of the loader as the first `held` bytes of the header block hold.
bool HoldsLoader(const common::TapeHeaderBlock& header, std::span<const std::uint8_t> loader,
                 std::size_t held) {
  const std::size_t n = std::min(loader.size(), held - common::kTurboLoaderOffset);
  return std::equal(loader.begin(), loader.begin() + static_cast<std::ptrdiff_t>(n),
                    header.bytes.begin() + common::kTurboLoaderOffset);
}

// The header buffer keeps the block from its countdown on: the loader's last nine bytes are not
// in it.
constexpr std::size_t kHeaderBytesHeld = common::kHeaderBlockSize - kHeaderBlockPosition;

bool IsTurboHeader(const common::TapeHeaderBlock& h) {
  return h.Type() == common::kHeaderTypeFixed && h.Start() == common::kTurboStubStart &&
         h.End() == common::kTurboStubEnd;
}

bool IsFastSaveLoaderHeader(const common::TapeHeaderBlock& h) {
  return h.Type() == common::kHeaderTypeFixed && h.Start() == common::kFastSaveLoaderStart &&
         h.End() == common::kFastSaveLoaderEnd;
}

bool HoldsBlock(const DecoderState& d, std::span<const std::uint8_t> block) {
  return d.ReadIndex == block.size() + 1 &&  // the checksum stored last
         std::equal(block.begin(), block.end(), d.DataBuffer.begin());
}

bool HoldsFastSaveLoader(const DecoderState& d) {
  if (d.ReadIndex != common::kFastSaveLoaderSize + 1) return false;
  for (std::size_t i = 0; i < common::kFastSaveLoaderSize; ++i) {
    if (!common::IsFastSavePatchOffset(i) && d.DataBuffer[i] != common::kFastSaveLoader[i]) {
      return false;
    }
  }
  return true;
}

int FoundRow(const Reader& r) {
  return IsProgramType(r.FoundHeader.type) ? r.decoder.ErrorRow - kFoundRowsAboveErrorRow
                                           : r.console.StatusRow;
}

void ShowFormat(Reader& r, TapeFormat format) {
  const std::string_view name = FormatName(format);
  if (!name.empty()) common::WriteAt(r.console, name, kFormatColumn, FoundRow(r));
}

void ReadBothCopies(Reader& r) {
  ReadPass(r);
  CheckPass(r);
}

// A nameless program header after the loader: the name the user gave is the loader header's.
void TakeLoaderName(Reader& r) {
  auto& header = r.decoder.HeaderBuffer;
  const auto name = std::span(header).subspan(kNamePosition, common::kHeaderShownNameSize);
  const std::string& loaderName = r.formats.fastSaveName;
  const bool blank =
      std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b == common::kHeaderPad; });
  if (!blank || loaderName.size() != name.size()) return;
  std::copy(loaderName.begin(), loaderName.end(), name.begin());
  r.FoundHeader.FoundName = ShownName(name);
}

bool ReadTurboProgram(Reader& r) {
  ReadBothCopies(r);  // the stub
  DecoderState& d = r.decoder;
  d.ReadIndex = 0;  // it is no part of the program, nor saved when the load stops here
  r.console.StatusRow = static_cast<std::uint8_t>(d.ErrorRow + kSizeRowBelowErrorRow);
  if (ReadTurboBlock(r, false)) return true;
  common::SetCursor(r.console, 1, r.console.StatusRow + 1 + kCheckPassRows);
  common::TeletypeText(r.console, kNoTurboBlockLine);
  return false;
}

bool ReadFastSaveLoader(Reader& r) {
  ReadBothCopies(r);
  DecoderState& d = r.decoder;
  if (!HoldsFastSaveLoader(d)) return true;  // a program at $02A7
  ShowFormat(r, TapeFormat::FastSaveLoader);
  ShowStatus(r);
  common::TeletypeText(r.console, kLoaderLine);
  const auto name = std::span(d.HeaderBuffer).subspan(kNamePosition, common::kHeaderShownNameSize);
  r.formats.fastSaveName.assign(name.begin(), name.end());
  r.formats.fastSaveLoaderRead = true;
  d.ReadIndex = 0;
  return false;
}

// What a RAW block just read announces for the next one.
RawNext AnnouncedBy(const Reader& r, RawNext expected) {
  const DecoderState& d = r.decoder;
  const bool header = d.ReadIndex == kHeaderBlockRead;
  const common::TapeHeaderBlock block = common::ParseTapeHeaderBlock(
      std::span(d.DataBuffer).first(header ? common::kHeaderBlockSize : 0));
  switch (expected) {
    case RawNext::Stub:
      if (HoldsBlock(d, common::kTurboStubC64) || HoldsBlock(d, common::kTurboStubVic20)) {
        return RawNext::TurboBlock;
      }
      break;
    case RawNext::FastSaveLoader:
      if (HoldsFastSaveLoader(d)) return RawNext::FastSaveHeader;
      break;
    case RawNext::FastSaveHeader:
      if (header && block.IsProgram()) return RawNext::OneCopy;
      break;
    default:
      break;
  }
  if (!header) return RawNext::Any;
  if (IsTurboHeader(block) &&
      (HoldsLoader(block, common::kTurboLoaderC64, common::kHeaderBlockSize) ||
       HoldsLoader(block, common::kTurboLoaderVic20, common::kHeaderBlockSize))) {
    return RawNext::Stub;
  }
  if (IsFastSaveLoaderHeader(block)) return RawNext::FastSaveLoader;
  return RawNext::Any;
}

// A RAW block that is a program's header announces the length of the block after it.
void ExpectAnnounced(Reader& r) {
  const DecoderState& d = r.decoder;
  const common::TapeHeaderBlock block = common::ParseTapeHeaderBlock(
      std::span(d.DataBuffer)
          .first(d.ReadIndex == kHeaderBlockRead ? common::kHeaderBlockSize : 0));
  if (d.ReadIndex == kHeaderBlockRead && block.IsProgram() && d.LoadStatus == kStatusNoErrors) {
    ExpectBlock(r, static_cast<std::uint16_t>(block.End() - block.Start()));
  } else {
    ExpectAnyBlock(r);
  }
}

}  // namespace

void FindRawBlock(Reader& r) {
  if (r.formats.rawNext != RawNext::TurboBlock) {
    FindBlock(r);
    return;
  }
  // No leader to pass: the room for the block's rows is made as FindBlock makes it.
  r.decoder.ReadIndex = 0;
  MakeRawRoom(r);
}

void ReadRawBlock(Reader& r) {
  FormatState& f = r.formats;
  const RawNext expected = f.rawNext;
  if (expected == RawNext::TurboBlock) {
    (void)ReadTurboBlock(r, true);  // not found: nothing is saved, and the search goes on
  } else if (expected == RawNext::OneCopy) {
    ReadSingleCopy(r);
  } else {
    ReadBothCopies(r);
  }
  f.rawNext = AnnouncedBy(r, expected);
  ExpectAnnounced(r);
}

void NoteHeaderFormat(Reader& r) {
  FormatState& f = r.formats;
  const common::TapeHeaderBlock header = HeaderRead(r);
  const bool afterLoader = f.fastSaveLoaderRead;
  f.fastSaveLoaderRead = false;
  TapeFormat format = TapeFormat::Standard;
  if (f.c16.framing) {
    format = TapeFormat::C16;
  } else if (IsTurboHeader(header) &&
             HoldsLoader(header, common::kTurboLoaderC64, kHeaderBytesHeld)) {
    format = TapeFormat::Turbo64;
  } else if (IsTurboHeader(header) &&
             HoldsLoader(header, common::kTurboLoaderVic20, kHeaderBytesHeld)) {
    format = TapeFormat::TurboVic;
  } else if (IsFastSaveLoaderHeader(header)) {
    format = TapeFormat::FastSaveLoader;  // said once its block is known
  } else if (afterLoader && header.IsProgram()) {
    format = TapeFormat::FastSave64;
  }
  f.format = format;
  if (format != TapeFormat::FastSaveLoader) ShowFormat(r, format);
}

bool ReadProgramBlock(Reader& r) {
  switch (r.formats.format) {
    case TapeFormat::Turbo64:
    case TapeFormat::TurboVic:
      return ReadTurboProgram(r);
    case TapeFormat::FastSaveLoader:
      return ReadFastSaveLoader(r);
    case TapeFormat::FastSave64:
      TakeLoaderName(r);
      ReadSingleCopy(r);
      return true;
    case TapeFormat::Standard:
    case TapeFormat::C16:
      break;
  }
  ReadBothCopies(r);
  return true;
}

}  // namespace reader
