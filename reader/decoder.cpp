// The standard Commodore tape format read back from pulse lengths.
//
// Every pulse falls into a class by its length divided by the class width `speed`:
//   0 too short   1 short   2 medium   3 long   4 and more too long
// Two pulses make a symbol: (short, medium) bit 0, (medium, short) bit 1, (long, medium) the byte
// marker, (long, short) the end marker. A byte is its marker, eight bits from bit 0 up and a bit
// that makes the ones among the nine odd. A block copy is a leader of short pulses, nine
// countdown bytes, the data, an XOR checksum byte and the end marker, followed by more short
// pulses; every block is sent twice, the copies parted by a gap of short pulses shorter than a
// leader.
//
// A pulse is seen twice: as the 8-bit value the stream hands over when it is the newest, and one
// pulse later as the whole `PreviousPulse`. A pair is always (PreviousPulse, newest value).
//
// The first copy of a data block is stored (the READ pass); the repeat is only compared with it
// (the CHECK pass). Doubtful pairs are resolved by comparing their two lengths and marked
// uncertain, so that a failing parity can invert the right bit; a byte marker where a bit belongs
// means the place in the stream is lost, and reading starts again at the next marker.
#include <algorithm>
#include <array>
#include <string>

#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::uint8_t kCodeBit0 = 0;
constexpr std::uint8_t kCodeBit1 = 1;
constexpr std::uint8_t kCodeUncertain = 2;
constexpr std::uint8_t kCodeTooShort = 3;
constexpr std::uint8_t kCodeInvalid = 4;
constexpr std::uint8_t kCodeMarkerInBit = 5;
constexpr std::uint8_t kCodeMediumAfterUncertain = 6;
constexpr std::uint8_t kCodeShortAfterUncertain = 7;
// Stands in the table for (short, short): uncertain during a pass, invalid outside one.
constexpr std::uint8_t kCodeShortShort = 0xFF;

// Rows: the first pulse's class, columns: the second's; the last row and column are 4 and up.
constexpr std::array<std::array<std::uint8_t, 5>, 5> kPairCodes = {{
    {kCodeTooShort, kCodeTooShort, kCodeTooShort, kCodeInvalid, kCodeTooShort},
    {kCodeTooShort, kCodeShortShort, kCodeBit0, kCodeInvalid, kCodeInvalid},
    {kCodeTooShort, kCodeBit1, kCodeUncertain, kCodeInvalid, kCodeInvalid},
    {kCodeInvalid, kCodeInvalid, kCodeMarkerInBit, kCodeInvalid, kCodeInvalid},
    {kCodeTooShort, kCodeInvalid, kCodeInvalid, kCodeInvalid, kCodeInvalid},
}};

// A leader is longer than this many short pulses in a row; the gap between two copies is not.
constexpr int kLeaderShorts = 128;
// Lost pulses in a row on the printer port before the search waits for the line to move.
constexpr int kLostBeforeWait = 5;
// After the 192 bytes a header block's buffer holds, its nine further data bytes and the
// checksum take ten pairs each: the end marker is the 100th pair.
constexpr int kHeaderTailPairs = 100;
constexpr int kResyncSkip = 2;
// A CHECK pass cut short with fewer mismatches than this still reads as "so far no errors".
constexpr std::uint16_t kMismatchesBeforeSome = 4;
constexpr std::size_t kIndexMax = 0xFFFF;
// The counters count the bytes after the countdown's, the checksum included.
constexpr std::uint16_t kCountedFrom = common::kCountdownLength + 1;

constexpr int kCalibrationCheckPulses = 32;

constexpr int kRawBlankLinePairs = 3;  // "\r\n\r\n" three times: six line breaks

// Screen places of the pass lines and the error display, 1-based.
constexpr int kCounterColumn = 12;
constexpr int kErrorTitleColumn = 28;
constexpr int kErrorLabelColumn = 29;
constexpr int kErrorTimesColumn = 36;
constexpr int kErrorCountColumn = 38;
constexpr int kResyncColumn = 33;
constexpr int kReadErrorLine = 2;
constexpr int kChecksumErrorLine = 3;
constexpr int kCompareErrorLine = 4;
// The row between the title and the READ count is free in both screen layouts (after a header
// it is the START line's, in RAW mode the READING line's; both end before column 28).
constexpr int kBufferFullLine = 1;

const std::string kReadingLabel = PaddedLabel("READING");
const std::string kCheckingLabel = PaddedLabel("CHECKING");

// A division per pulse and per pair would cost more than all the rest of a pulse: the quotient
// comes from a reciprocal of the width, made again whenever the width has changed. With
// m = 2^32 / width + 1, (length x m) >> 32 is length / width for all lengths and widths below
// 2^16.
[[gnu::always_inline]] inline std::uint16_t ClassOf(Reader& r, std::uint16_t length) {
  DecoderState& d = r.decoder;
  const std::uint16_t width = r.settings.speed;
  if (width != d.classWidth) {
    d.classWidth = width;
    // NextPulse never leaves `speed` at 0; the guard only keeps a stray caller from dividing by
    // it.
    d.classReciprocal = (std::uint64_t{1} << 32) / std::max<std::uint16_t>(width, 1) + 1;
  }
  return static_cast<std::uint16_t>((length * d.classReciprocal) >> 32);
}

std::uint16_t ClassOfPrevious(Reader& r) {
  return ClassOf(r, r.pulses.PreviousPulse);
}

[[gnu::always_inline]] inline std::uint8_t Classify(DecoderState& d, std::uint16_t firstClass,
                                                    std::uint16_t secondClass) {
  const std::uint16_t first = std::min(firstClass, kClassTooLong);
  const std::uint16_t second = std::min(secondClass, kClassTooLong);
  std::uint8_t code = kPairCodes[first][second];
  if (code == kCodeShortShort) code = d.PassActive ? kCodeUncertain : kCodeInvalid;
  if (d.previousCode == kCodeUncertain) {
    if (first == kClassShort && second == kClassShort) code = kCodeShortAfterUncertain;
    if (first == kClassMedium && second == kClassMedium) code = kCodeMediumAfterUncertain;
  }
  d.previousCode = code;
  return code;
}

std::uint8_t RowBelow(std::uint8_t row, int lines) {
  return static_cast<std::uint8_t>(row + lines);
}

// Resynchronisations move a pass's position without storing anything, as often as the noise
// asks; the position never runs past `limit` (nor wraps round).
std::uint16_t Advanced(std::uint16_t index, int by, std::size_t limit) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(std::size_t{index} + by, limit));
}

void Resynchronise(Reader& r) {
  DecoderState& d = r.decoder;
  // Outside a pass there is no position to move: while a header is read ReadIndex must stay 0, or
  // a load stopped there would save bytes no pass read.
  if (d.PassActive) {
    common::WriteAt(r.console, "!S", kResyncColumn, RowBelow(d.ErrorRow, kReadErrorLine));
    if (d.checkPass) {
      d.checkIndex = Advanced(d.checkIndex, kResyncSkip, kIndexMax);
    } else {
      d.ReadIndex = Advanced(d.ReadIndex, kResyncSkip, StoreLimit(r));
    }
  }
  while (!r.pulses.PulseLost && !IsByteMarker(r)) {
  }
  d.SyncLost = true;
}

// Takes pulses until the first byte marker; false when the signal was lost on the way.
bool SkipToByteMarker(Reader& r) {
  while (!IsByteMarker(r)) {
    if (r.pulses.PulseLost) return false;
  }
  return !r.pulses.PulseLost;
}

// The printer port has gone silent: wait for the tape line to move, or for Esc (which the next
// pulse request then turns into the end of the load). Each read is compared with the one before,
// the Esc test between them included: two reads in a row compared only with each other miss every
// edge that falls outside the pair, and a signal whose edges keep step with the polling is never
// seen at all.
bool WaitForSignal(Reader& r) {
  std::uint8_t before = r.pc.In(r.settings.LptStatusPort);
  for (;;) {
    if (common::EscPressed(r.console)) return false;
    const std::uint8_t now = r.pc.In(r.settings.LptStatusPort);
    if (((before ^ now) & pc::kStatusTapeSignal) != 0) return true;
    before = now;
  }
}

// Counts short pulses until a leader has passed; false when the signal was lost.
bool PassLeader(Reader& r) {
  int shorts = 0;
  while (shorts <= kLeaderShorts) {
    const std::uint8_t value = NextPulse(r);
    if (r.pulses.PulseLost) return false;
    shorts = ClassOf(r, value) == kClassShort ? shorts + 1 : 0;
  }
  return true;
}

// One calibration phase: widens `speed` a step per pulse until the pulse before (with the step
// before's width), this pulse and the pulse before (with this width) all fall in `target`.
void WidenUntil(Reader& r, std::uint16_t target, std::uint16_t& classBefore, bool& ok) {
  ReaderSettings& s = r.settings;
  for (;;) {
    // A width that wraps to 0 is made 1 again by the pulse request, so a signal without any
    // steady stretch keeps consuming pulses instead of dividing by zero.
    ++s.speed;
    const std::uint8_t value = NextPulse(r);
    const std::uint16_t cls = ClassOf(r, value);
    if (r.pulses.CurrentPulse == 0) ok = false;
    const bool settled = classBefore == target && cls == target && ClassOfPrevious(r) == target;
    classBefore = cls;
    if (!ok || settled) return;
  }
}

// The C16/+4 watch of the pulse stream looks at the pulses of a standard search only.
class SearchScope {
 public:
  explicit SearchScope(Reader& r) : c16_(r.formats.c16) {
    c16_.searching = true;
    c16_.runLength = 0;  // a run of an earlier search ended with it
    c16_.watchStage = WatchStage::Run;
  }
  ~SearchScope() { c16_.searching = false; }
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;

 private:
  C16State& c16_;
};

// ReadBit, inline in ReadByte's loop: a bit is two pulses, and a call would cost as much as one.
[[gnu::always_inline]] inline std::uint8_t TakeBit(Reader& r) {
  DecoderState& d = r.decoder;
  d.SyncLost = false;
  std::uint8_t second = 0;
  if (d.PendingPair) {
    d.PendingPair = false;
    second = d.pendingValue;
  } else {
    NextPulse(r);
    if (r.pulses.PulseLost) return kCodeBit0;
    second = NextPulse(r);
    if (r.pulses.PulseLost) return kCodeBit0;
  }
  const PulseUnits first = r.pulses.PreviousPulse;
  std::uint8_t code = Classify(d, ClassOf(r, first), ClassOf(r, second));
  if (code > kCodeBit1) {
    ++d.ReadErrors;
    ShowErrors(r, kErrorRead);
  }
  if (code == kCodeUncertain) {
    code = first > second ? kCodeBit1 : kCodeBit0;
    d.BitUncertain = true;
  } else if (code == kCodeMarkerInBit || (code == kCodeInvalid && !d.parityMatched)) {
    Resynchronise(r);
  } else if (code == kCodeTooShort) {
    d.BitUncertain = true;
    code = kCodeBit0;
  }
  return code;
}

}  // namespace

bool IsByteMarker(Reader& r) {
  const std::uint8_t value = NextPulse(r);
  return ClassOf(r, value) == kClassMedium && ClassOfPrevious(r) == kClassLong;
}

bool EndOfBlock(Reader& r) {
  DecoderState& d = r.decoder;
  NextPulse(r);
  const std::uint8_t second = NextPulse(r);
  const std::uint16_t markerFirst = r.formats.c16.framing ? kClassMedium : kClassLong;
  if (ClassOfPrevious(r) != markerFirst || ClassOf(r, second) != kClassShort) return false;
  // An end marker counts only when two short pulses follow; otherwise it was the next byte's
  // marker after all, and the pair just taken is that byte's first bit.
  d.PendingPair = true;
  NextPulse(r);
  d.pendingValue = NextPulse(r);
  if (ClassOfPrevious(r) == kClassShort && ClassOf(r, d.pendingValue) == kClassShort) {
    d.PendingPair = false;
    return true;
  }
  return false;
}

std::uint8_t ClassifyPair(Reader& r, std::uint16_t firstClass, std::uint16_t secondClass) {
  return Classify(r.decoder, firstClass, secondClass);
}

std::uint8_t ReadBit(Reader& r) {
  return TakeBit(r);
}

std::uint8_t ReadByte(Reader& r) {
  DecoderState& d = r.decoder;
  for (;;) {
    if (r.pulses.PulseLost) return 0;
    std::uint8_t byte = 0;
    std::uint8_t mask = 0;
    d.BitUncertain = false;
    bool restart = false;
    for (int n = 0; n < common::kDataBitsPerByte; ++n) {
      // Codes above 1 land in the byte shifted as they are, as the bit's own value would.
      byte = static_cast<std::uint8_t>(byte | (TakeBit(r) << n));
      if (d.SyncLost) {
        restart = true;
        break;
      }
      if (d.BitUncertain) {
        d.BitUncertain = false;
        mask = static_cast<std::uint8_t>(1u << n);
      }
    }
    if (restart) continue;
    const std::uint8_t parity = TakeBit(r);
    if (d.SyncLost) continue;
    d.parityMatched = parity == (common::ParityBit(byte) ? 1 : 0);
    if (!d.parityMatched) {
      // Only the last uncertain bit is a candidate; without one the byte stays as read.
      byte ^= mask;
      ++d.ChecksumErrors;
      ShowErrors(r, kErrorChecksum);
      mask = 1;
    }
    d.ByteSure = mask == 0;
    return byte;
  }
}

bool TakeBlockByte(Reader& r, std::uint8_t& byte, bool& end) {
  byte = ReadByte(r);
  if (r.pulses.PulseLost) return false;
  end = EndOfBlock(r);
  return !r.pulses.PulseLost;
}

bool ReadHeaderBlock(Reader& r) {
  DecoderState& d = r.decoder;
  for (std::uint8_t& slot : d.HeaderBuffer) {
    bool end = false;
    if (!TakeBlockByte(r, slot, end)) return false;
  }
  if (r.formats.c16.framing) return C16HeaderEnds(r);
  int pairs = 0;
  bool end = false;
  do {
    ++pairs;
    if (r.pulses.PulseLost) return false;
    end = EndOfBlock(r);
  } while (!end && pairs <= kHeaderTailPairs);
  return pairs == kHeaderTailPairs;
}

void FindBlock(Reader& r) {
  DecoderState& d = r.decoder;
  ReaderSettings& s = r.settings;
  const SearchScope scope(r);
  d.ReadIndex = 0;
  int lost = 0;
  for (;;) {
    lost = !s.FileSource && r.pulses.PulseLost ? lost + 1 : 0;
    if (lost == kLostBeforeWait) {
      if (!WaitForSignal(r)) return;
      lost = 0;
    }
    d.PassActive = false;
    if (SearchesC16(r)) {
      if (FindC16Block(r)) return;
      continue;
    }
    if (s.AutoCalibrate) {
      s.speed = CalibrateSpeed(r);
      s.speed = CalibrateSpeed(r);
    }
    if (!PassLeader(r)) continue;
    if (s.OutputKind == kOutputRaw) MakeRawRoom(r);
    if (SkipToByteMarker(r)) return;
  }
}

std::uint8_t CalibrateSpeed(Reader& r) {
  ReaderSettings& s = r.settings;
  std::uint16_t classBefore = kClassTooShort;
  for (;;) {
    std::uint16_t sum = 0;
    bool ok = true;
    std::uint8_t result = 0;
    for (int round = 0; round < kCalibrationRounds; ++round) {
      s.speed = 1;
      // Half a short pulse: the narrowest width that puts the leader's pulses in class 1.
      if (ok) WidenUntil(r, kClassShort, classBefore, ok);
      const auto first = static_cast<std::uint8_t>(s.speed);
      // Just over a short pulse: the width where they have dropped to class 0.
      if (ok) WidenUntil(r, kClassTooShort, classBefore, ok);
      const auto second = static_cast<std::uint8_t>(s.speed);
      if (round >= kCalibrationFirstSummed) sum = static_cast<std::uint16_t>(sum + first + second);
      s.speed = sum / kCalibrationDivisor;
      result = static_cast<std::uint8_t>(
          s.speed + (s.TapSource ? kCalibrationOffsetTap : kCalibrationOffsetOther));
    }
    if (ok) {
      for (int i = 0; i < kCalibrationCheckPulses; ++i) {
        const std::uint8_t value = NextPulse(r);
        if (ClassOf(r, value) != kClassShort) ok = false;
      }
    }
    if (ok) return result;
  }
}

std::size_t StoreLimit(const Reader& r) {
  return std::min<std::size_t>(r.decoder.DataBuffer.size(), kDataBufferSize);
}

void StartReadPass(Reader& r) {
  DecoderState& d = r.decoder;
  d.ReadErrors = d.ChecksumErrors = d.ReadIndex = d.CompareErrors = 0;
  d.turboAddressesHeld = false;
  d.checkPass = false;
  d.PassActive = true;
  d.dataDropped = false;
  d.LoadStatus = kStatusNotFinished;
}

void ReadPass(Reader& r) {
  DecoderState& d = r.decoder;
  std::uint8_t& row = r.console.StatusRow;
  StartReadPass(r);
  std::uint32_t count = 0;
  ++row;
  common::WriteAt(r.console, kReadingLabel, 1, row);
  const std::size_t limit = StoreLimit(r);
  d.firstCopySure.assign(limit, false);
  bool end = false;
  do {
    std::uint8_t b = 0;
    if (!TakeBlockByte(r, b, end)) break;
    ++count;
    if (d.ReadIndex < limit) {
      d.DataBuffer[d.ReadIndex] = b;
      d.firstCopySure[d.ReadIndex] = d.ByteSure;
      if (count > common::kCountdownLength) ++d.ReadIndex;
    } else {
      // No room left: the byte is dropped, and the block can no longer be reported as clean.
      if (!d.dataDropped) {
        common::WriteAt(r.console, "BUFFER FULL", kErrorLabelColumn,
                        RowBelow(d.ErrorRow, kBufferFullLine));
      }
      d.dataDropped = true;
      ++d.ReadErrors;
      ShowErrors(r, kErrorRead);
    }
    if (count > kCountedFrom) {
      common::WriteNumberAt(r.console, static_cast<std::uint16_t>(count - kCountedFrom),
                            kCounterColumn, row);
    }
  } while (!end);
  if (r.pulses.PulseLost) ++row;
  d.readCount = count;
  d.PassActive = false;
}

void CheckPass(Reader& r) {
  DecoderState& d = r.decoder;
  std::uint8_t& row = r.console.StatusRow;
  d.checkPass = true;
  d.PassActive = true;
  d.LoadStatus = kStatusSoFarNoErrors;
  d.CompareErrors = 0;
  bool mismatch = false;
  d.checkIndex = 0;
  std::uint32_t count = 0;
  ++row;
  common::WriteAt(r.console, kCheckingLabel, 1, row);
  const std::size_t limit = StoreLimit(r);
  if (SkipToByteMarker(r)) {
    bool end = false;
    do {
      std::uint8_t b = 0;
      if (!TakeBlockByte(r, b, end)) break;
      if (count > d.readCount) break;
      ++count;
      if (count > common::kCountdownLength) {
        d.checkIndex = Advanced(d.checkIndex, 1, kIndexMax);
        // Nothing lies beyond the buffer to compare with.
        const std::size_t at = d.checkIndex - std::size_t{1};
        if (at < limit && d.DataBuffer[at] != b && d.ByteSure) {
          mismatch = true;
          d.LoadStatus = kStatusSomeErrors;
          ++d.CompareErrors;
          ShowErrors(r, kErrorCompare);
          // Two sure bytes that differ leave no way to tell which is right: the first stays.
          if (at < d.firstCopySure.size() && !d.firstCopySure[at]) {
            d.DataBuffer[at] = b;
            d.firstCopySure[at] = true;
          }
        }
        common::WriteNumberAt(r.console, static_cast<std::uint16_t>(count - kCountedFrom),
                              kCounterColumn, row);
      }
    } while (!end);
  }
  d.LoadStatus = mismatch || d.dataDropped ? kStatusSomeErrors : kStatusNoErrors;
  if (r.pulses.PulseLost && d.CompareErrors < kMismatchesBeforeSome && !d.dataDropped) {
    d.LoadStatus = kStatusSoFarNoErrors;
  }
  ++row;
  d.PassActive = false;
}

void ShowErrors(Reader& r, int kind) {
  const DecoderState& d = r.decoder;
  if (!d.PassActive) return;
  common::Console& c = r.console;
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
  if (d.CompareErrors > 0 && d.checkPass) {
    const std::uint8_t line = RowBelow(d.ErrorRow, kCompareErrorLine);
    common::WriteAt(c, "COMP   x ", kErrorLabelColumn, line);
    common::WriteNumberAt(c, d.CompareErrors, kErrorCountColumn, line);
  }
}

void MakeRawRoom(Reader& r) {
  if (r.output.BlankLinesDone) return;
  r.output.BlankLinesDone = true;
  for (int i = 0; i < kRawBlankLinePairs; ++i) common::TeletypeText(r.console, "\r\n\r\n");
}

}  // namespace reader
