// The C16/+4's tape format, read with the standard decoder's passes.
//
// Its framing is the other machines': a byte is its marker (long, medium), eight bits from bit 0
// up, (short, medium) for 0 and (medium, short) for 1, and a bit that makes the ones odd; a block
// copy is a leader, the countdown, the data, their XOR and an end marker. Three things differ:
//   - the lengths: short, medium and long are about 1:2:4 in time (the others' about 1:1.4:1.8),
//     and a long pulse is well over 255 pulse units;
//   - the end marker is (medium, short);
//   - every leader is long (tapeout: 16386 pulses), and the gap between the two copies is
//     192 shorts, one separator pulse between short and medium, and 238 shorts.
//
// The standard classes are a pulse's length divided by one width, which cannot part 1:2:4. So
// while C16/+4 blocks are searched and read the pulse stream maps each whole length onto the scale
// of a C64 TAP file's pulses, with the class bounds at multiples of kScaledWidth, measured against
// the short pulse of the block's own leader; the passes, the parity repair and the comparison of
// the copies then run as they do for the other machines. A leader counts only after more steady
// pulses than either stretch of the gap holds, so the repeat copy never passes for a block.
//
// Which blocks are the C16/+4's: a TAP file whose header names the C16/+4 has no others, one that
// names the VIC20 or the PET none. Otherwise the pulses decide: while the standard search runs, a
// watch looks at the whole lengths it takes, for a long steady run that ends in a C16/+4 byte
// marker (long, medium in the run's own classes) and a bit. Only then is the standard search
// handed a lost pulse (its classes cannot take these pulses), and the search goes on here with
// that bit pending; until then the standard search sees every pulse as it always did. From then on
// every leader's end tells a C16/+4 block from a standard one.
#include <algorithm>

#include "reader/reader.h"

namespace reader {

namespace {

// The width of the scale the lengths are mapped onto: a C64 TAP file's short, medium and long
// pulses (94, 143 and 200 units) fall in its classes 1, 2 and 3, and the mapped C16/+4 pulses
// land close to them.
constexpr std::uint16_t kScaledWidth = 60;
constexpr std::uint16_t kScaledTooLongRoom = 14;  // 240..254, never 255 or more
// The short pulse tapeout's C16/+4 TAP files give: the scale's bounds before any leader is
// measured.
constexpr PulseUnits kTypicalShort = 124;

// The run's sum stays within 32 bits.
constexpr std::uint32_t kLongestRun = 65536;

// The sources subtract about kPulseTimeOffset units from a pulse's time, so the ratios of times
// are taken from the lengths plus it.
constexpr std::uint32_t kSourceOffset = kPulseTimeOffset;

// The class bounds as multiples of the short pulse's time: too short below a half, short below
// 1.5 (between 1 and 2), medium below 3 (between 2 and 4), long below 6.
struct Ratio {
  std::uint32_t numerator, denominator;
};
constexpr std::array<Ratio, 4> kBoundRatios = {{{1, 2}, {3, 2}, {3, 1}, {6, 1}}};

// The standard calibration, worked out for a steady leader of `length`: its first phase ends one
// step past half the length, its second two past the length; the summed rounds of both over the
// divisor, and the source's offset.
constexpr auto kCalibrationRoundsSummed =
    static_cast<std::uint32_t>(kCalibrationRounds - kCalibrationFirstSummed);

bool NamesMachine(const Reader& r, std::uint8_t platform) {
  return (r.source == SourceKind::TapFile || r.source == SourceKind::TapHalfWaveFile) &&
         r.file.tap.check == common::TapHeaderCheck::Valid && r.file.tap.platform == platform;
}

bool NamedC16(const Reader& r) {
  return NamesMachine(r, common::kTapPlatformC16);
}

// A TAP file for the VIC20 or the PET holds no C16/+4 block, whatever its pulses look like.
bool NamedOther(const Reader& r) {
  return NamesMachine(r, common::kTapPlatformVic20) || NamesMachine(r, common::kTapPlatformPet);
}

std::array<PulseUnits, 4> BoundsFor(PulseUnits shortLength) {
  std::array<PulseUnits, 4> bounds{};
  PulseUnits below = 0;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const Ratio ratio = kBoundRatios[i];
    const std::uint32_t time = (shortLength + kSourceOffset) * ratio.numerator / ratio.denominator;
    const std::uint32_t length = time > kSourceOffset ? time - kSourceOffset : 1;
    // Each bound above the last, so no class is empty and the mapping divides by no zero.
    bounds[i] = static_cast<PulseUnits>(std::clamp<std::uint32_t>(length, below + 1u, 0xFFFF));
    below = bounds[i];
  }
  return bounds;
}

// Where `length` lands on the scale: class k (0 too short .. 3 long) spans k x kScaledWidth to
// the next multiple, in proportion to its place between the bounds; order within a class stays,
// so an uncertain pair is still told by which pulse is the longer.
std::uint8_t Scaled(const std::array<PulseUnits, 4>& bounds, PulseUnits length) {
  if (length == 0) return 0;  // no pulse stays no pulse
  std::uint32_t below = 0;
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    if (length < bounds[k]) {
      const std::uint32_t value =
          k * kScaledWidth + (length - below) * kScaledWidth / (bounds[k] - below);
      return static_cast<std::uint8_t>(std::max<std::uint32_t>(value, 1));
    }
    below = bounds[k];
  }
  const std::uint32_t span = bounds[3] - bounds[2];
  const std::uint32_t over =
      std::min<std::uint32_t>((length - bounds[3]) * kScaledWidth / span, kScaledTooLongRoom);
  return static_cast<std::uint8_t>(bounds.size() * kScaledWidth + over);
}

std::uint16_t ScaledClass(PulseUnits value) {
  return value / kScaledWidth;
}

// A bit's two classes: (short, medium) for 0, (medium, short) for 1.
bool IsBitPair(std::uint16_t first, std::uint16_t second) {
  return (first == kClassShort && second == kClassMedium) ||
         (first == kClassMedium && second == kClassShort);
}

bool Steady(PulseUnits length, PulseUnits mean) {
  const std::uint32_t apart = length > mean ? length - mean : mean - length;
  return apart * 4 <= mean;
}

// Feeds one whole length to a run of steady lengths: true when it belongs to the run, false when
// it ends it (the caller looks at it, then starts a new run with it).
bool Extends(C16State& c, PulseUnits length) {
  if (c.runLength == 0 || !Steady(length, c.runMean)) return false;
  if (c.runLength < kLongestRun) {
    ++c.runLength;
    c.runSum += length;
    c.runMean = static_cast<PulseUnits>(c.runSum / c.runLength);
  }
  return true;
}

void StartRun(C16State& c, PulseUnits length) {
  c.runLength = length == 0 ? 0 : 1;
  c.runSum = length;
  c.runMean = length;
}

bool EndsInC16Long(const C16State& c, PulseUnits length, std::array<PulseUnits, 4>& bounds) {
  if (c.runLength < kC16LeaderShorts) return false;
  bounds = BoundsFor(c.runMean);
  return length >= bounds[2] && length < bounds[3];
}

std::uint16_t CalibratedFor(const Reader& r, PulseUnits length) {
  const std::uint32_t sum = kCalibrationRoundsSummed * ((length / 2 + 2) + (length + 2));
  const std::uint16_t offset =
      r.settings.TapSource ? kCalibrationOffsetTap : kCalibrationOffsetOther;
  return static_cast<std::uint16_t>((sum / kCalibrationDivisor + offset) & 0xFF);
}

// Where the block's copy starts, for the places of its bytes: its leader ends at the first
// marker's long pulse, whose start is `start`; `leaderPulse` the leader's mean length.
void NoteCopyStart(Reader& r, std::uint64_t start, PulseUnits leaderPulse) {
  DecoderState& d = r.decoder;
  d.leaderEnd = start;
  d.copyStart = start;
  d.copyStartFloating = false;
  d.shortTime = std::uint64_t{leaderPulse} + kPulseTimeOffset;
}

void BeginC16Block(Reader& r) {
  C16State& c = r.formats.c16;
  c.framing = true;
  c.scale = true;
  r.settings.speed = kScaledWidth;
}

// After a C16/+4 long pulse: the block has begun when the marker's medium pulse follows, and
// then a bit. A standard leader ending in a stray long pulse has its own byte marker next, whose
// long and medium pulses read as a C16/+4 medium and short: so the bit is looked at too, and
// handed on to the first ReadBit as the pending pair an end marker leaves.
bool MarkerFollows(Reader& r) {
  NextPulse(r);
  if (r.pulses.PulseLost || ScaledClass(r.pulses.CurrentPulse) != kClassMedium) return false;
  NextPulse(r);
  if (r.pulses.PulseLost) return false;
  const std::uint8_t second = NextPulse(r);
  if (r.pulses.PulseLost) return false;
  if (!IsBitPair(ScaledClass(r.pulses.PreviousPulse), ScaledClass(second))) return false;
  r.decoder.PendingPair = true;
  r.decoder.pendingValue = second;
  return true;
}

// After a leader whose end looked like a standard byte marker's long pulse: the standard block has
// begun when a medium pulse in the standard classes follows. It is read as the standard decoder
// reads it: unscaled, at the width given or the one its leader calibrates to.
bool StandardBlockBegins(Reader& r, PulseUnits leader) {
  C16State& c = r.formats.c16;
  ReaderSettings& s = r.settings;
  const std::uint16_t width =
      std::max<std::uint16_t>(s.AutoCalibrate ? CalibratedFor(r, leader) : c.standardSpeed, 1);
  if (c.sourcePulse / width != kClassLong) return false;
  c.scale = false;
  const std::uint8_t value = NextPulse(r);
  if (!r.pulses.PulseLost && value / width == kClassMedium) {
    c.framing = false;
    s.speed = width;
    return true;
  }
  c.scale = true;
  return false;
}

}  // namespace

void MapOrWatchPulse(Reader& r) {
  C16State& c = r.formats.c16;
  PulseStreamState& p = r.pulses;
  if (c.scale) {
    c.sourcePulse = p.CurrentPulse;
    p.CurrentPulse = Scaled(c.bounds, p.WidePulse);
    return;
  }
  if (!c.searching || c.active || r.decoder.PassActive || NamedOther(r) || NamedC16(r)) return;
  // The watch only looks: the standard search takes these pulses as it always does, unless the
  // last of them completes a C16/+4 byte marker and a bit after a leader.
  const PulseUnits length = p.WidePulse;
  // The bounds are the leader's from the stage after its end on.
  const auto classOf = [&](PulseUnits l) { return ScaledClass(Scaled(c.bounds, l)); };
  switch (c.watchStage) {
    case WatchStage::AfterLong:
      c.watchStage = classOf(length) == kClassMedium ? WatchStage::AfterMarker : WatchStage::Run;
      break;
    case WatchStage::AfterMarker:
      c.watchFirst = length;
      c.watchStage = WatchStage::InBit;
      break;
    case WatchStage::InBit: {
      c.watchStage = WatchStage::Run;
      if (IsBitPair(classOf(c.watchFirst), classOf(length))) {
        c.blockSeen = true;
        c.watchSecond = length;
        p.CurrentPulse = 0;  // the standard search gives up here, and FindC16Block takes over
        return;
      }
      break;
    }
    case WatchStage::Run:
      if (Extends(c, length)) return;
      std::array<PulseUnits, 4> bounds{};
      if (EndsInC16Long(c, length, bounds)) {
        c.bounds = bounds;
        c.watchStage = WatchStage::AfterLong;
        c.runLength = 0;
        return;
      }
      break;
  }
  if (c.watchStage == WatchStage::Run) StartRun(c, length);
}

bool SearchesC16(const Reader& r) {
  const C16State& c = r.formats.c16;
  return c.active || c.blockSeen || c.watchStage != WatchStage::Run || NamedC16(r);
}

bool FindC16Block(Reader& r) {
  C16State& c = r.formats.c16;
  if (!c.active && !c.blockSeen && !NamedC16(r)) {
    // The standard search lost a pulse inside what the watch takes for a C16/+4 byte marker (a
    // long pulse from a WAV file is no pulse to it): the watch sees the marker through.
    while (!c.blockSeen && c.watchStage != WatchStage::Run) NextPulse(r);
    if (!c.blockSeen) return false;
  }
  if (!c.active) {
    c.active = true;
    c.standardSpeed = r.settings.speed;
  }
  if (c.bounds.back() == 0) c.bounds = BoundsFor(kTypicalShort);
  c.scale = true;
  if (c.blockSeen) {
    // The watch saw the marker and the first bit go by in the standard search: that bit is the
    // first ReadBit's, as the pending pair.
    c.blockSeen = false;
    PulseStreamState& p = r.pulses;
    p.PreviousPulse = Scaled(c.bounds, c.watchFirst);
    p.CurrentPulse = Scaled(c.bounds, c.watchSecond);
    p.PulseLost = false;
    r.decoder.PendingPair = true;
    r.decoder.pendingValue = static_cast<std::uint8_t>(p.CurrentPulse);
    // The bounds were made from the leader's short pulse: half of its time is the first.
    NoteCopyStart(r, p.PulseStart,
                  static_cast<PulseUnits>(2 * (c.bounds[0] + kSourceOffset) - kSourceOffset));
    BeginC16Block(r);
    return true;
  }
  c.runLength = 0;
  for (;;) {
    NextPulse(r);
    if (r.pulses.PulseLost) return false;
    const PulseUnits length = r.pulses.WidePulse;
    if (Extends(c, length)) continue;
    std::array<PulseUnits, 4> bounds{};
    const PulseUnits leader = c.runMean;
    const bool leaderPassed = c.runLength >= kC16LeaderShorts;
    const std::uint64_t start = r.pulses.PulseStart;
    if (EndsInC16Long(c, length, bounds)) {
      c.bounds = bounds;
      if (MarkerFollows(r)) {
        NoteCopyStart(r, start, leader);
        BeginC16Block(r);
        return true;
      }
      if (r.pulses.PulseLost) return false;
    } else if (leaderPassed && !NamedC16(r) && StandardBlockBegins(r, leader)) {
      NoteCopyStart(r, start, leader);
      return true;
    }
    if (r.pulses.PulseLost) return false;
    StartRun(c, r.pulses.WidePulse);
  }
}

}  // namespace reader
