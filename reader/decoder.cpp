// The standard Commodore tape format read back from pulse lengths: the classes of pulses and
// pairs, the search for a block and the class width found on a leader. The copies of a block are
// read in block_copies.cpp.
//
// Every pulse falls into a class by its length divided by the class width `speed`:
//   0 too short   1 short   2 medium   3 long   4 and more too long
// Two pulses make a symbol: (short, medium) bit 0, (medium, short) bit 1, (long, medium) the byte
// marker, (long, short) the end marker. A block copy is a leader of short pulses, nine countdown
// bytes, the data, an XOR checksum byte and the end marker, followed by more short pulses; every
// block is sent twice, the copies parted by a gap of short pulses shorter than a leader.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::uint8_t kCodeBit0 = kPairBit0;
constexpr std::uint8_t kCodeBit1 = kPairBit1;
constexpr std::uint8_t kCodeUncertain = kPairUncertain;
constexpr std::uint8_t kCodeTooShort = 3;
constexpr std::uint8_t kCodeInvalid = 4;
constexpr std::uint8_t kCodeMarkerInBit = kPairMarkerInBit;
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

// Lost pulses in a row on the printer port before the search waits for the line to move.
constexpr int kLostBeforeWait = 5;

constexpr int kCalibrationCheckPulses = 32;
// A pulse this close to a bound of its class (in class widths) asks for a better width. A marker
// is taken as a measure when its medium pulse is well above the leader's short one, and its long
// one well above its medium one (the machines' ratios are about 1.5 and 1.4).
constexpr double kCrowdedMargin = 0.3;
// The leader's running mean takes a sixteenth of each new short pulse; the width follows it by at
// most a quarter.
constexpr std::uint32_t kFollowWeight = 16;
constexpr std::uint32_t kFollowDrift = 4;
constexpr double kLeastMediumRatio = 1.3;
constexpr double kLeastLongRatio = 1.25;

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

std::uint16_t ClassOfPrevious(Reader& r) {
  return PulseClass(r, r.pulses.PreviousPulse);
}

// The calibration measured the leader's first stretch; a tape whose speed wanders (wow) may run
// otherwise by the leader's end, where the block begins: the width follows the leader's short
// pulses (their running mean, `leaderPulse`) as the search passes them.
void FollowLeader(Reader& r, PulseUnits length) {
  DecoderState& d = r.decoder;
  ReaderSettings& s = r.settings;
  if (d.calibrationPulse == 0 || d.calibratedWidth == 0) return;
  d.leaderPulse = static_cast<PulseUnits>(
      (std::uint32_t{d.leaderPulse} * (kFollowWeight - 1) + length + kFollowWeight / 2) /
      kFollowWeight);
  const std::uint32_t width =
      (std::uint32_t{d.calibratedWidth} * d.leaderPulse + d.calibrationPulse / 2) /
      d.calibrationPulse;
  const std::uint32_t drift = d.calibratedWidth / kFollowDrift;
  s.speed = static_cast<std::uint16_t>(
      std::clamp<std::uint32_t>(width, d.calibratedWidth - drift, d.calibratedWidth + drift));
}

// Takes pulses until the block's first byte marker, passing over a short dropout (its first bytes
// are then missing, and their places are found from the time since the leader); false when the
// signal stopped on the way. Notes where the leader ended and where the marker began.
bool SkipToByteMarker(Reader& r) {
  DecoderState& d = r.decoder;
  const PulseStreamState& p = r.pulses;
  std::uint64_t lost = 0;
  std::uint64_t previousStart = p.PulseStart;
  d.copyStartFloating = false;
  for (;;) {
    const bool marker = IsByteMarker(r);
    if (p.PulseLost) {
      lost += p.SignalTime - p.PulseStart;
      if (!p.GapExact) d.copyStartFloating = true;
      // The C16/+4 watch hands over a lost pulse where its block begins.
      if (r.formats.c16.blockSeen || r.source == SourceKind::PrinterPort ||
          lost > kLongestDropout) {
        return false;
      }
    } else if (marker) {
      d.copyStart = previousStart;
      return true;
    } else if (PulseClass(r, p.CurrentPulse) == kClassShort) {
      d.leaderEnd = p.SignalTime;
      if (r.settings.AutoCalibrate) FollowLeader(r, p.CurrentPulse);
    }
    previousStart = p.PulseStart;
  }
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

// Counts short pulses until a leader has passed; false when the signal was lost. Notes the
// leader's mean pulse time, the measure of every byte's time until one has been read.
bool PassLeader(Reader& r) {
  DecoderState& d = r.decoder;
  const PulseStreamState& p = r.pulses;
  int shorts = 0;
  std::uint64_t runStart = 0;
  std::uint64_t sum = 0;
  while (static_cast<std::uint32_t>(shorts) <= kLeaderShorts) {
    const std::uint8_t value = NextPulse(r);
    if (p.PulseLost) return false;
    if (PulseClass(r, value) != kClassShort) {
      shorts = 0;
      continue;
    }
    if (shorts++ == 0) {
      runStart = p.PulseStart;
      sum = 0;
    }
    sum += p.CurrentPulse;
  }
  d.leaderEnd = p.SignalTime;
  d.shortTime = (p.SignalTime - runStart) / static_cast<std::uint64_t>(shorts);
  d.leaderPulse = static_cast<PulseUnits>(sum / static_cast<std::uint64_t>(shorts));
  return true;
}

// The class width the calibration found is about 0.57 of the leader's short pulse, which puts a
// C64's medium and long pulses near the middle of their classes; other machines' pulses stand
// further apart (a VIC20's long one is 2.2 short ones), and a recording timed to whole samples
// scatters them, so their long pulses can come near the top of their class. When the block's
// first marker shows a pulse that close to a bound, the width is put in the middle of the widths
// that class the leader's short pulse and the marker's long and medium ones right.
void CentreWidth(Reader& r) {
  const PulseStreamState& p = r.pulses;
  ReaderSettings& s = r.settings;
  const double width = s.speed;
  const std::array<std::pair<double, double>, 3> pulses = {{
      {r.decoder.leaderPulse, kClassShort},
      {static_cast<double>(p.CurrentPulse), kClassMedium},
      {static_cast<double>(p.PreviousPulse), kClassLong},
  }};
  // One marker's pulses can be a poor measure (the first after a leader may be damaged, and the
  // calibration may have taken something else for a marker): only a marker whose long pulse is
  // clearly the longest is looked at.
  const double shortOne = pulses[0].first, medium = pulses[1].first, longOne = pulses[2].first;
  if (shortOne <= 0 || medium < kLeastMediumRatio * shortOne ||
      longOne < kLeastLongRatio * medium) {
    return;
  }
  bool crowded = false;
  double lo = 1, hi = 0xFFFF;
  for (const auto& [length, cls] : pulses) {
    const double at = length / width - cls;
    if (at < kCrowdedMargin || at > 1 - kCrowdedMargin) crowded = true;
    lo = std::max(lo, length / (cls + 1));
    hi = std::min(hi, length / cls);
  }
  if (!crowded || lo >= hi) return;
  s.speed = static_cast<std::uint16_t>(std::lround(std::sqrt(lo * hi)));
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
    const std::uint16_t cls = PulseClass(r, value);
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

}  // namespace

bool IsByteMarker(Reader& r) {
  const std::uint8_t value = NextPulse(r);
  return PulseClass(r, value) == kClassMedium && ClassOfPrevious(r) == kClassLong;
}

std::uint8_t ClassifyPair(Reader& r, std::uint16_t firstClass, std::uint16_t secondClass) {
  return Classify(r.decoder, firstClass, secondClass);
}

void FindBlock(Reader& r) {
  DecoderState& d = r.decoder;
  ReaderSettings& s = r.settings;
  const SearchScope scope(r);
  d.ReadIndex = 0;
  d.block = BlockKind::None;
  BeginUnreadWatch(r);
  int lost = 0;
  for (;;) {
    lost = !s.FileSource && r.pulses.PulseLost ? lost + 1 : 0;
    if (lost == kLostBeforeWait) {
      if (!WaitForSignal(r)) {
        EndUnreadWatch(r, false);
        return;
      }
      lost = 0;
    }
    d.PassActive = false;
    if (SearchesC16(r)) {
      if (FindC16Block(r)) break;
      continue;
    }
    if (s.AutoCalibrate) {
      s.speed = CalibrateSpeed(r);
      s.speed = CalibrateSpeed(r);
    }
    if (!PassLeader(r)) continue;
    d.calibratedWidth = s.speed;
    r.display->LeaderPassed();
    if (SkipToByteMarker(r)) {
      if (s.AutoCalibrate) CentreWidth(r);
      break;
    }
  }
  EndUnreadWatch(r, true);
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
    std::uint32_t checked = 0;
    if (ok) {
      for (int i = 0; i < kCalibrationCheckPulses; ++i) {
        const std::uint8_t value = NextPulse(r);
        checked += value;
        if (PulseClass(r, value) != kClassShort) ok = false;
      }
    }
    if (ok) {
      r.decoder.calibrationPulse = static_cast<PulseUnits>(checked / kCalibrationCheckPulses);
      return result;
    }
  }
}

std::size_t StoreLimit(const Reader& r) {
  return std::min<std::size_t>(r.decoder.DataBuffer.size(), kDataBufferSize);
}

void ShowErrors(Reader& r, int kind) {
  if (r.decoder.PassActive) r.display->ErrorCounted(kind);
}

}  // namespace reader
