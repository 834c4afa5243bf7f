// A block's two copies, each read byte by byte into its places, and then put together.
//
// On tape a block copy is
//   leader (or the gap after the first copy) | countdown, 9 bytes | data | checksum | end marker |
//   short pulses
// with every byte its marker (long, medium), eight bits from bit 0 up and a bit that makes the
// ones odd, each bit (short, medium) or (medium, short). So every byte lasts as long as every
// other, twenty pulses, and a byte's place in its copy follows from the time between its marker
// and the marker of the byte before. That is how the places are found again after damage: a lost
// or an added pulse spoils the byte it falls in, and the next marker is found where its time says;
// a dropout leaves the places it covers missing. The countdown tells the copies apart (0x89 down
// to 0x81 in the first, 0x09 down to 0x01 in the repeat) and fixes the first place even when the
// leader's end was lost.
//
// A byte is sure when all nine of its pairs after its marker were clean bits and its parity holds
// (and it did not lose a pulse to the next marker). The copies are then put together place by
// place: a byte sure in either copy is taken from it; where both are sure and differ, the block's
// XOR checksum chooses, if it can. The verdict on a block (sure, its checksum, its length against
// what the header announced) is taken in one place, JudgeBlock, and only a verified block is called
// clean.
#include <algorithm>
#include <array>
#include <utility>

#include "common/loader_code.h"
#include "reader/reader.h"

namespace reader {

namespace {

// Short pulses in a row that end a copy: inside one there are never more than two.
constexpr std::uint32_t kEndShorts = 8;
// A lost pulse whose source cannot tell how long it lasted (the printer port's time-out) counts
// this long.
constexpr std::uint64_t kUnknownGapUnits = 20000;
// A byte's time in short pulses (hundredths), before one has been measured in the copy: ten short,
// nine medium and one long pulse, in the standard format's and the C16/+4's proportions.
constexpr std::uint64_t kByteShortsStandard = 2470;
constexpr std::uint64_t kByteShortsC16 = 3290;
constexpr std::uint64_t kHundredths = 100;
// The class width follows the tape's speed by at most a quarter of its width at the copy's start.
constexpr std::uint64_t kWidthDrift = 4;
// A measured byte time is taken into the running one when it is within an eighth of it.
constexpr std::uint64_t kByteTimeTolerance = 8;
constexpr std::uint64_t kByteTimeWeight = 8;
// The countdown's values: bit 7 set in the first copy.
constexpr std::uint8_t kFirstCountdownTop = 0x89;
constexpr std::uint8_t kRepeatCountdownTop = 0x09;
constexpr std::size_t kCountdownPlaces = common::kCountdownLength;
// The header block's bytes that tell of its program: type, start, end, the 16 name bytes.
constexpr std::size_t kHeaderTellingBytes =
    common::kHeaderNameOffset + common::kHeaderShownNameSize;
// The most places a copy's end moves the bytes after a dropout.
constexpr std::ptrdiff_t kFurthestEndMove = 8;
// More differing places than this are not tried against the checksum (2^16 choices).
constexpr std::uint32_t kMostConflictsTried = 16;

TakenPulse Take(Reader& r) {
  DecoderState& d = r.decoder;
  if (d.returnedCount > 0) {
    const TakenPulse p = d.returned[0];
    std::move(d.returned.begin() + 1,
              d.returned.begin() + static_cast<std::ptrdiff_t>(d.returnedCount),
              d.returned.begin());
    --d.returnedCount;
    d.last = p;
    return p;
  }
  NextPulse(r);
  const PulseStreamState& s = r.pulses;
  TakenPulse p{s.CurrentPulse, s.PulseStart, s.SignalTime, s.PulseLost, !s.PulseLost || s.GapExact};
  d.last = p;
  return p;
}

// A byte marker ends with `p`: the pulse before it long, it medium.
bool EndsMarker(Reader& r, const TakenPulse& before, const TakenPulse& p) {
  return !before.lost && !p.lost && PulseClass(r, before.value) == kClassLong &&
         PulseClass(r, p.value) == kClassMedium;
}

// How long a lost pulse stood for.
std::uint64_t GapOf(const TakenPulse& p) {
  const std::uint64_t span = p.end - p.start;
  return span != 0 ? span : kUnknownGapUnits;
}

bool C16Framing(const Reader& r) {
  return r.formats.c16.framing;
}

std::uint64_t FirstByteTime(const Reader& r) {
  const std::uint64_t shorts = C16Framing(r) ? kByteShortsC16 : kByteShortsStandard;
  return std::max<std::uint64_t>(r.decoder.shortTime * shorts / kHundredths, 1);
}

// An empty copy, its places allocated once and then only cleared as far as they were used.
void ClearCopy(CopyRecord& c) {
  if (c.value.size() != kCopyPlaces || c.state.size() != kCopyPlaces) {
    c.value.assign(kCopyPlaces, 0);
    c.state.assign(kCopyPlaces, ByteState::Missing);
  } else {
    std::fill_n(c.state.begin(), c.places, ByteState::Missing);
  }
  std::vector<std::uint8_t> value = std::move(c.value);
  std::vector<ByteState> state = std::move(c.state);
  c = CopyRecord{};
  c.value = std::move(value);
  c.state = std::move(state);
}

enum class ByteEnd : std::uint8_t { Whole, MarkerInBit, Ended, Broken };
enum class Frame : std::uint8_t { Marker, End, Broken };
enum class SlideEnd : std::uint8_t { Marker, Ended, Silence };

// Where a byte marker was found: the start of its long pulse and the end of its medium one.
struct MarkerTimes {
  std::uint64_t start = 0, end = 0;
};

struct ByteRead {
  std::uint8_t value = 0;
  bool sure = false;
  ByteEnd end = ByteEnd::Whole;
  MarkerTimes marker;  // with MarkerInBit
};

class CopyReader {
 public:
  CopyReader(Reader& r, CopyRecord& copy, bool secondPass)
      : r_(r), d_(r.decoder), copy_(copy), secondPass_(secondPass) {}

  // From the byte marker just found (`marker`) on, until the copy's end; `anchor` is where its
  // leader (or the gap before it) ended.
  void Read(MarkerTimes marker, std::uint64_t anchor) {
    copy_.begun = true;
    if (d_.byteTime == 0) d_.byteTime = FirstByteTime(r_);
    // Places are counted from the last byte placed (its marker's start), or from where the leader
    // ended before any.
    base_ = {anchor, 0, false};
    MarkerTimes current = marker;
    bool framedBefore = false;  // the byte just placed was framed by its marker and the next
    for (;;) {
      const std::size_t place = PlaceOf(current);
      if (place >= kCopyPlaces) {
        NoteOverflow();
        copy_.cut = true;
        End();
        return;
      }
      ByteRead b = ReadOneByte();
      if (b.end == ByteEnd::Ended) {
        // Shorts right after a marker: the copy ended in a marker-like pair (as some writers end
        // it) after the byte placed last.
        EndAfterLastByte();
        return;
      }
      if (b.end == ByteEnd::MarkerInBit) {
        // The byte is lost; the marker found in it starts the byte whose time it is.
        Resynchronised();
        current = b.marker;
        framedBefore = false;
        continue;
      }
      MarkerTimes next;
      Frame frame = Frame::Broken;
      bool shifted = false;
      // A byte a dropout broke off is not placed: what it would hold is not known.
      if (b.end == ByteEnd::Whole) {
        frame = ReadFrame(next, shifted);
        const bool framed = frame != Frame::Broken && !shifted;
        if (shifted) Resynchronised();
        // Nine clean pairs under a holding parity after a marker are a sure byte, whatever
        // follows; one whose parity pair took the next marker's first pulse has lost a pulse.
        Place(place, b.value, b.sure && !shifted ? ByteState::Sure : ByteState::Unsure);
        NoteByteTime(current, next, framed && framedBefore && frame == Frame::Marker);
        base_ = {current.start, place, true};
        framedBefore = framed;
      }
      if (frame == Frame::End) {
        copy_.ended = true;
        copy_.endPlaces = place + 1;
        End();
        return;
      }
      if (frame == Frame::Broken) {
        Resynchronised();
        const std::uint64_t brokeAt = d_.last.end;
        const SlideEnd slide = Slide(next);
        if (slide == SlideEnd::Ended && RunStartedWithin(brokeAt)) {
          // A damaged end marker: the shorts after it came where the end belongs.
          EndAfterLastByte();
          return;
        }
        if (slide != SlideEnd::Marker) {
          copy_.cut = slide == SlideEnd::Silence;
          End();
          return;
        }
        framedBefore = false;
      }
      current = next;
    }
  }

 private:
  struct Base {
    std::uint64_t time = 0;
    std::size_t place = 0;
    bool placed = false;
  };

  // Whole bytes in `time`, to the nearest.
  std::size_t PlacesIn(std::uint64_t time) const {
    return static_cast<std::size_t>((time + d_.byteTime / 2) / d_.byteTime);
  }

  // The place of the byte whose marker is `m`: as many places after the last byte placed as
  // bytes' times have passed, and at least the next one. One worked out across a stretch the
  // source did not time begins a chain of guessed places.
  std::size_t PlaceOf(MarkerTimes m) {
    const std::uint64_t interval = m.start > base_.time ? m.start - base_.time : 0;
    std::size_t steps = PlacesIn(interval);
    if (base_.placed) steps = std::max<std::size_t>(steps, 1);
    const std::size_t place = base_.place + steps;
    if (guessed_) {
      copy_.chainStarts.push_back(place);
      guessing_ = true;
    }
    guessed_ = false;
    return place;
  }

  // A byte framed cleanly on both sides measures the time one byte takes.
  // The class width follows it: a tape that runs slower or faster as it plays (wow, a stretched
  // tape) keeps its pulses in their classes. The width moves with the byte's time from where the
  // copy's first clean byte measured it.
  void NoteByteTime(MarkerTimes from, MarkerTimes to, bool clean) {
    if (!clean) return;
    const std::uint64_t interval = to.start > from.start ? to.start - from.start : 0;
    const std::uint64_t t = d_.byteTime;
    const std::uint64_t apart = interval > t ? interval - t : t - interval;
    if (apart * kByteTimeTolerance > t) return;
    if (referenceTime_ == 0) {
      d_.byteTime = interval;
      referenceTime_ = interval;
      referenceWidth_ = r_.settings.speed;
      return;
    }
    d_.byteTime = (t * (kByteTimeWeight - 1) + interval) / kByteTimeWeight;
    const std::uint64_t width =
        (referenceWidth_ * d_.byteTime + referenceTime_ / 2) / referenceTime_;
    const std::uint64_t least = referenceWidth_ - referenceWidth_ / kWidthDrift;
    const std::uint64_t most = referenceWidth_ + referenceWidth_ / kWidthDrift;
    r_.settings.speed = static_cast<std::uint16_t>(std::clamp(width, least, most));
  }

  void Place(std::size_t place, std::uint8_t value, ByteState state) {
    if (place >= kCountdownPlaces + StoreLimit(r_)) NoteOverflow();
    copy_.value[place] = value;
    copy_.state[place] = state;
    copy_.places = std::max(copy_.places, place + 1);
    if (secondPass_) Compare(place);
    if (place >= kCountdownPlaces && d_.PassActive) {
      r_.display->BytesCounted(static_cast<std::uint32_t>(place - kCountdownPlaces));
    }
  }

  // A place where both copies are sure and differ is counted as it is read (where the places are
  // known: the block's verdict counts again once they are).
  void Compare(std::size_t place) {
    if (guessing_ || copy_.startFloating) return;
    const CopyRecord& other = d_.first;
    if (place < kCountdownPlaces || place >= other.places) return;
    if (other.state[place] != ByteState::Sure || copy_.state[place] != ByteState::Sure) return;
    if (other.value[place] == copy_.value[place]) return;
    ++d_.CompareErrors;
    ShowErrors(r_, kErrorCompare);
  }

  void NoteOverflow() {
    if (d_.dataDropped) return;
    if (d_.PassActive) r_.display->BufferFull();
    d_.dataDropped = true;
    ++d_.ReadErrors;
    ShowErrors(r_, kErrorRead);
  }

  void Resynchronised() {
    if (d_.PassActive) r_.display->Resynchronised();
  }

  // A copy that ended: its places put right by its countdown and its end.
  void End() { AnchorCopy(d_, copy_); }

  void EndAfterLastByte() {
    if (base_.placed) {
      copy_.ended = true;
      copy_.endPlaces = base_.place + 1;
    }
    End();
  }

  // The shorts that ended a slide began within a byte's time of where the frame broke: nothing of
  // the copy can lie between.
  bool RunStartedWithin(std::uint64_t from) const {
    const std::uint64_t runStart = d_.last.end;
    const std::uint64_t shorts = std::uint64_t{kEndShorts} * d_.shortTime;
    return runStart <= from + d_.byteTime + shorts;
  }

  std::uint16_t Class(const TakenPulse& p) { return PulseClass(r_, p.value); }

  void NoteLost(const TakenPulse& p) {
    if (p.lost && !p.lengthKnown) guessed_ = true;
  }

  // Counts short pulses in a row; true when they have become the shorts after a copy.
  bool Shorts(const TakenPulse& p) {
    shorts_ = Class(p) == kClassShort && !p.lost ? shorts_ + 1 : 0;
    return shorts_ >= kEndShorts;
  }

  ByteRead ReadOneByte() {
    ByteRead b;
    std::uint8_t mask = 0;
    std::uint8_t parity = 0;
    int doubts = 0;
    for (int n = 0; n <= common::kDataBitsPerByte; ++n) {
      const TakenPulse first = Take(r_);
      const bool firstEnds = Shorts(first);
      const TakenPulse second = Take(r_);
      if (firstEnds || Shorts(second)) {
        b.end = ByteEnd::Ended;
        return b;
      }
      if (first.lost || second.lost) {
        // A dropout: the place in the byte is gone.
        NoteLost(first);
        NoteLost(second);
        ++d_.ReadErrors;
        ShowErrors(r_, kErrorRead);
        b.end = ByteEnd::Broken;
        return b;
      }
      std::uint8_t code = ClassifyPair(r_, Class(first), Class(second));
      if (code > kPairBit1) {
        ++d_.ReadErrors;
        ShowErrors(r_, kErrorRead);
      }
      if (code == kPairMarkerInBit) {
        b.end = ByteEnd::MarkerInBit;
        b.marker = {first.start, second.end};
        return b;
      }
      std::uint8_t bit = code;
      if (code > kPairBit1) {
        // Resolved by comparing the two lengths: a bit 1 starts with the longer pulse.
        bit = first.value > second.value ? 1 : 0;
        ++doubts;
        if (n < common::kDataBitsPerByte) mask = static_cast<std::uint8_t>(1u << n);
      }
      if (n < common::kDataBitsPerByte) {
        b.value = static_cast<std::uint8_t>(b.value | (bit << n));
      } else {
        parity = bit;
      }
    }
    const bool parityMatched = parity == (common::ParityBit(b.value) ? 1 : 0);
    if (!parityMatched) {
      // Only the last doubtful bit is a candidate; without one the byte stays as read.
      b.value ^= mask;
      ++d_.ChecksumErrors;
      ShowErrors(r_, kErrorChecksum);
    }
    b.sure = parityMatched && doubts == 0;
    return b;
  }

  // After a byte's nine pairs: the next byte's marker, the copy's end, or neither.
  Frame ReadFrame(MarkerTimes& next, bool& shifted) {
    const TakenPulse before = d_.last;  // the parity pair's second pulse
    const TakenPulse a = Take(r_);
    if (a.lost) {
      NoteLost(a);
      return Frame::Broken;
    }
    // A marker that began a pulse early: the byte before it lost a pulse, the next byte is whole.
    if (EndsMarker(r_, before, a)) {
      next = {before.start, a.end};
      shifted = true;
      return Frame::Marker;
    }
    const TakenPulse b = Take(r_);
    if (b.lost) {
      NoteLost(b);
      return Frame::Broken;
    }
    const std::uint16_t ca = Class(a), cb = Class(b);
    if (ca == kClassLong && cb == kClassMedium) {
      next = {a.start, b.end};
      return Frame::Marker;
    }
    // An end marker (long or, on the C16/+4, medium, then short) or the shorts after a copy whose
    // end marker was damaged: the copy has ended when enough shorts follow.
    if (cb != kClassShort || ca > kClassLong || ca == kClassTooShort) return Frame::Broken;
    std::uint32_t shorts = ca == kClassShort ? 2 : 1;
    while (shorts < kEndShorts) {
      const TakenPulse p = Take(r_);
      if (p.lost || Class(p) != kClassShort) {
        shorts_ = 0;
        return Frame::Broken;
      }
      ++shorts;
    }
    shorts_ = shorts;
    return Frame::End;
  }

  // Pulse by pulse to the next byte marker, the shorts after the copy, or a silence.
  SlideEnd Slide(MarkerTimes& next) {
    const std::uint64_t from = d_.last.end;
    std::uint64_t lost = 0;
    for (;;) {
      const TakenPulse before = d_.last;
      const TakenPulse p = Take(r_);
      if (p.lost) {
        lost += GapOf(p);
        NoteLost(p);
        shorts_ = 0;
        if (lost > kLongestDropout) return SlideEnd::Silence;
        continue;
      }
      if (EndsMarker(r_, before, p)) {
        next = {before.start, p.end};
        return SlideEnd::Marker;
      }
      if (Shorts(p)) return SlideEnd::Ended;
      if (p.end - from > kLongestDropout + lost) return SlideEnd::Silence;
    }
  }

  Reader& r_;
  DecoderState& d_;
  CopyRecord& copy_;
  bool secondPass_;
  std::uint32_t shorts_ = 0;
  Base base_;
  // The byte time and the class width the width follows from.
  std::uint64_t referenceTime_ = 0;
  std::uint64_t referenceWidth_ = 0;
  // A stretch the source could not time since the last byte placed: the next place is a guess;
  // and the places since the last such stretch are guesses, which are not compared as they come.
  bool guessed_ = false;
  bool guessing_ = false;
};

// Moves the places [from, to) of a copy by `by`, dropping what falls outside the copy; a byte
// already before `from` stays where a move back would put another on it.
void MovePlaces(CopyRecord& c, std::size_t from, std::size_t to, std::ptrdiff_t by) {
  const auto first = static_cast<std::ptrdiff_t>(from), last = static_cast<std::ptrdiff_t>(to);
  const std::vector<std::uint8_t> value(c.value.begin() + first, c.value.begin() + last);
  const std::vector<ByteState> state(c.state.begin() + first, c.state.begin() + last);
  std::fill(c.state.begin() + first, c.state.begin() + last, ByteState::Missing);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(i) + by;
    if (at < 0 || at >= static_cast<std::ptrdiff_t>(kCopyPlaces)) continue;
    const auto place = static_cast<std::size_t>(at);
    if (c.state[place] != ByteState::Missing) continue;
    c.value[place] = value[i];
    c.state[place] = state[i];
  }
}

// Shifts a copy's places by `by` (the countdown said they were off).
void ShiftCopy(CopyRecord& c, std::ptrdiff_t by) {
  if (by == 0 || c.places == 0) return;
  MovePlaces(c, 0, c.places, by);
  const auto limit = static_cast<std::ptrdiff_t>(kCopyPlaces);
  const auto move = [&](std::size_t at) {
    return static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(at) + by, 0, limit));
  };
  std::size_t furthest = move(c.places);
  while (furthest > 0 && c.state[furthest - 1] == ByteState::Missing) --furthest;
  c.places = furthest;
  if (c.ended) c.endPlaces = move(c.endPlaces);
  for (std::size_t& start : c.chainStarts) start = move(start);
}

// The countdown bytes read sure say where the copy's places start and which copy it is: each
// value stands for one place, in one of the two copies. The most frequent reading wins.
void AnchorByCountdown(CopyRecord& c) {
  struct Vote {
    bool repeat;
    std::ptrdiff_t shift;
    int count;
  };
  std::array<Vote, 2 * kCountdownPlaces + 2> votes{};
  std::size_t used = 0;
  const std::size_t looked = std::min(c.places, kCountdownPlaces + 2);
  for (std::size_t p = 0; p < looked; ++p) {
    if (c.state[p] != ByteState::Sure) continue;
    const std::uint8_t v = c.value[p];
    const bool first = v <= kFirstCountdownTop && v > kFirstCountdownTop - kCountdownPlaces;
    const bool repeat = v <= kRepeatCountdownTop && v > kRepeatCountdownTop - kCountdownPlaces;
    if (!first && !repeat) continue;
    const std::uint8_t top = first ? kFirstCountdownTop : kRepeatCountdownTop;
    const auto shift = static_cast<std::ptrdiff_t>(top - v) - static_cast<std::ptrdiff_t>(p);
    auto* vote =
        std::find_if(votes.begin(), votes.begin() + static_cast<std::ptrdiff_t>(used),
                     [&](const Vote& x) { return x.repeat == repeat && x.shift == shift; });
    if (vote == votes.begin() + static_cast<std::ptrdiff_t>(used)) {
      *vote = {repeat, shift, 0};
      ++used;
    }
    ++vote->count;
  }
  if (used == 0) return;
  const Vote best =
      *std::max_element(votes.begin(), votes.begin() + static_cast<std::ptrdiff_t>(used),
                        [](const Vote& a, const Vote& b) { return a.count < b.count; });
  c.repeat = best.repeat;
  ShiftCopy(c, best.shift);
  c.startFloating = false;  // the countdown says where the copy's start is
}

// The copy's end is where the header says the block ends: the bytes after the last stretch the
// source could not time, and that ended a few places off, are moved there.
void AnchorByEnd(const DecoderState& d, CopyRecord& c) {
  const bool lastFloats = !c.chainStarts.empty() || c.startFloating;
  if (!d.expectedKnown || !c.ended || !lastFloats) return;
  const std::size_t expected = kCountdownPlaces + d.expectedBytes + 1;
  const std::size_t from = c.chainStarts.empty() ? 0 : c.chainStarts.back();
  const auto by = static_cast<std::ptrdiff_t>(expected) - static_cast<std::ptrdiff_t>(c.endPlaces);
  if (expected > kCopyPlaces || by > kFurthestEndMove || by < -kFurthestEndMove ||
      from >= c.endPlaces || static_cast<std::ptrdiff_t>(from) + by < 0) {
    return;
  }
  if (by != 0) {
    MovePlaces(c, from, c.endPlaces, by);
    c.endPlaces = expected;
    c.places = std::max(expected, std::min(c.places, from));
  }
  // That chain's places are known now.
  if (c.chainStarts.empty()) {
    c.startFloating = false;
  } else {
    c.chainStarts.pop_back();
  }
}

// What is still placed by a guess is no sure byte at its place: another copy's sure byte, or none,
// is taken there.
void DoubtFloatingChains(CopyRecord& c) {
  const auto doubt = [&](std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < std::min(to, c.places); ++p) {
      if (c.state[p] == ByteState::Sure) c.state[p] = ByteState::Unsure;
    }
  };
  if (c.startFloating) doubt(0, c.chainStarts.empty() ? c.places : c.chainStarts.front());
  for (std::size_t i = 0; i < c.chainStarts.size(); ++i) {
    doubt(c.chainStarts[i], i + 1 < c.chainStarts.size() ? c.chainStarts[i + 1] : c.places);
  }
}

// The places the copies' ends give: the expected one if a copy ended there, else the first
// copy's end, else the repeat's; 0 when neither ended.
std::size_t BlockPlaces(const DecoderState& d) {
  const CopyRecord* copies[] = {&d.first, &d.second};
  if (d.expectedKnown) {
    const std::size_t expected = kCountdownPlaces + d.expectedBytes + 1;
    for (const CopyRecord* c : copies) {
      if (c->ended && c->endPlaces == expected) return expected;
    }
  }
  for (const CopyRecord* c : copies) {
    if (c->ended) return c->endPlaces;
  }
  return 0;
}

struct Choice {
  std::uint8_t value = 0;
  ByteState state = ByteState::Missing;
  bool conflict = false;
  std::uint8_t other = 0;  // the repeat's value, where the copies conflict
};

Choice Choose(const DecoderState& d, std::size_t place) {
  const auto at = [&](const CopyRecord& c) {
    return place < c.places ? c.state[place] : ByteState::Missing;
  };
  const ByteState a = at(d.first), b = at(d.second);
  Choice choice;
  if (a == ByteState::Sure && b == ByteState::Sure) {
    choice = {d.first.value[place], ByteState::Sure, d.first.value[place] != d.second.value[place],
              d.second.value[place]};
  } else if (a == ByteState::Sure) {
    choice = {d.first.value[place], a};
  } else if (b == ByteState::Sure) {
    choice = {d.second.value[place], b};
  } else if (a == ByteState::Unsure) {
    choice = {d.first.value[place], a};
  } else if (b == ByteState::Unsure) {
    choice = {d.second.value[place], b};
  }
  return choice;
}

// Both copies' sure bytes differ at `conflicts`: the one choice of first or repeat at each that
// makes the block's XOR come to 0 is taken, if there is exactly one.
void ResolveByChecksum(std::span<std::uint8_t> block,
                       const std::vector<std::pair<std::size_t, std::uint8_t>>& conflicts) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : block) sum ^= b;
  const std::uint32_t choices = std::uint32_t{1} << conflicts.size();
  std::uint32_t found = 0, matches = 0;
  for (std::uint32_t set = 0; set < choices && matches < 2; ++set) {
    std::uint8_t x = sum;
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
      if ((set >> i) & 1u) x ^= block[conflicts[i].first] ^ conflicts[i].second;
    }
    if (x == 0) {
      found = set;
      ++matches;
    }
  }
  if (matches != 1) return;
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    if ((found >> i) & 1u) block[conflicts[i].first] = conflicts[i].second;
  }
}

// Both copies put together into `out` (the block's bytes after the countdown, the checksum
// last), with the verdict on them.
BlockVerdict Merge(DecoderState& d, std::span<std::uint8_t> out, std::size_t& stored) {
  BlockVerdict v;
  v.judged = true;
  std::size_t places = BlockPlaces(d);
  v.complete = places != 0;
  if (places == 0) {
    places = std::max(d.first.places, d.second.places);
    // A block whose end marker is lost but whose bytes are all there, as far as the header says.
    if (d.expectedKnown) {
      const std::size_t expected = kCountdownPlaces + d.expectedBytes + 1;
      if (places >= expected) {
        places = expected;
        v.complete = true;
      }
    }
  }
  const std::size_t bytes = places > kCountdownPlaces ? places - kCountdownPlaces : 0;
  stored = std::min(bytes, out.size());
  if (stored < bytes) d.dataDropped = true;
  std::vector<std::pair<std::size_t, std::uint8_t>> conflicts;
  std::size_t unsurePlace = 0;
  for (std::size_t i = 0; i < stored; ++i) {
    const Choice c = Choose(d, kCountdownPlaces + i);
    out[i] = c.value;
    if (c.state != ByteState::Sure) {
      ++v.unsureBytes;
      unsurePlace = i;
    }
    if (c.conflict) conflicts.emplace_back(i, c.other);
  }
  v.conflicts = static_cast<std::uint32_t>(conflicts.size());
  v.dataBytes = bytes > 0 ? bytes - 1 : 0;
  v.checksumRead = v.complete && bytes > 0 && stored == bytes &&
                   Choose(d, kCountdownPlaces + bytes - 1).state != ByteState::Missing;
  const auto block = out.first(stored);
  if (v.checksumRead && v.unsureBytes == 0 && !conflicts.empty() &&
      conflicts.size() <= kMostConflictsTried) {
    ResolveByChecksum(block, conflicts);
  }
  // One byte that neither copy gave sure, in a block otherwise sure: the checksum tells it.
  if (v.checksumRead && v.unsureBytes == 1 && conflicts.empty() && unsurePlace + 1 < stored) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < stored; ++i) {
      if (i != unsurePlace) x ^= block[i];
    }
    block[unsurePlace] = x;
  }
  if (v.checksumRead) {
    std::uint8_t x = 0;
    for (const std::uint8_t b : block) x ^= b;
    v.checksumOk = x == 0;
  }
  v.allSure = v.unsureBytes == 0 && stored == bytes;
  v.lengthOk = !d.expectedKnown || v.dataBytes == d.expectedBytes;
  return v;
}

// A header is sure when what it says of its program is: the type, the addresses and the name (and,
// in a turbo header, the loader its filler holds), each sure in a copy, no two sure bytes
// disagreeing, and the checksum agreeing wherever every byte is known. A filler byte that both
// copies lost says nothing of the program.
bool HeaderSure(const DecoderState& d, const BlockVerdict& v, const common::TapeHeaderBlock& h) {
  if (v.conflicts != 0) return false;
  if (v.allSure) return v.checksumOk;
  const bool turbo = h.Type() == common::kHeaderTypeFixed && h.Start() == common::kTurboStubStart &&
                     h.End() == common::kTurboStubEnd;
  const std::size_t telling = turbo ? common::kHeaderBlockSize + 1 : kHeaderTellingBytes;
  for (std::size_t i = 0; i < telling; ++i) {
    if (Choose(d, kCountdownPlaces + i).state != ByteState::Sure) return false;
  }
  return true;
}

bool Verified(const DecoderState& d, const BlockVerdict& v) {
  return v.complete && v.allSure && v.checksumOk && v.lengthOk && v.conflicts == 0 &&
         !d.dataDropped;
}

// Takes pulses until the repeat's first byte marker: true with `marker` and `anchor` (where the
// gap's last short pulse ended) set; false when the gap went on into a leader (the next block's),
// or the signal stopped.
bool SeekRepeat(Reader& r, MarkerTimes& marker, std::uint64_t& anchor, bool& guessed) {
  DecoderState& d = r.decoder;
  // More shorts than a leader's least are the next block's leader (the gap between the copies
  // holds 79, a C16/+4 gap 430 about its separator pulse).
  const std::uint32_t most = C16Framing(r) ? kC16LeaderShorts : kLeaderShorts;
  std::uint32_t shorts = kEndShorts;
  const std::uint64_t from = d.last.end;
  anchor = from;
  std::uint64_t lost = 0;
  for (;;) {
    const TakenPulse before = d.last;
    const TakenPulse p = Take(r);
    if (p.lost) {
      lost += GapOf(p);
      if (!p.lengthKnown) guessed = true;
      if (lost > kLongestDropout) return false;
      continue;
    }
    if (EndsMarker(r, before, p)) {
      marker = {before.start, p.end};
      return true;
    }
    if (PulseClass(r, p.value) == kClassShort) {
      anchor = p.end;
      if (++shorts > most) return false;
    }
    if (p.end - from > kLongestDropout + lost) return false;
  }
}

// The copy FindBlock has just found the first marker of, from the places its leader gives.
void ReadFoundCopy(Reader& r, CopyRecord& copy) {
  DecoderState& d = r.decoder;
  const PulseStreamState& s = r.pulses;
  d.last = {s.CurrentPulse, s.PulseStart, s.SignalTime, s.PulseLost};
  d.returnedCount = 0;
  MarkerTimes marker{d.copyStart, s.SignalTime};
  if (d.PendingPair) {
    // The C16/+4 search took the first bit already: it is given back to be read.
    d.PendingPair = false;
    d.returned[0] = {s.PreviousPulse, s.PulseStart, s.PulseStart, false};
    d.returned[1] = {d.pendingValue, s.PulseStart, s.SignalTime, false};
    d.returnedCount = 2;
    marker = {d.copyStart, d.copyStart};
  }
  copy.startFloating = d.copyStartFloating;
  CopyReader(r, copy, false).Read(marker, d.leaderEnd);
}

void ReadRepeat(Reader& r) {
  DecoderState& d = r.decoder;
  if (d.second.begun) return;
  MarkerTimes marker;
  std::uint64_t anchor = 0;
  bool guessed = false;
  if (!SeekRepeat(r, marker, anchor, guessed)) return;
  d.second.startFloating = guessed;
  CopyReader(r, d.second, true).Read(marker, anchor);
  d.second.repeat = true;
}

// The first copy read may be the repeat, when the first one was lost altogether.
void SortCopies(DecoderState& d) {
  if (!d.first.repeat || d.second.begun) return;
  std::swap(d.first, d.second);
}

void BeginCopies(DecoderState& d) {
  ClearCopy(d.first);
  ClearCopy(d.second);
  d.byteTime = 0;
  d.verdict = BlockVerdict{};
}

}  // namespace

void AnchorCopy(const DecoderState& d, CopyRecord& copy) {
  if (copy.anchored || copy.places == 0) return;
  copy.anchored = true;
  AnchorByCountdown(copy);
  AnchorByEnd(d, copy);
  DoubtFloatingChains(copy);
}

void ExpectBlock(Reader& r, std::size_t dataBytes) {
  r.decoder.expectedKnown = true;
  r.decoder.expectedBytes = dataBytes;
}

void ExpectAnyBlock(Reader& r) {
  r.decoder.expectedKnown = false;
  r.decoder.expectedBytes = 0;
}

bool ReadHeaderBlock(Reader& r) {
  DecoderState& d = r.decoder;
  d.block = BlockKind::None;  // a stop while a header is read saves nothing
  BeginCopies(d);
  const std::uint16_t width = r.settings.speed;
  const bool known = d.expectedKnown;
  const std::size_t bytes = d.expectedBytes;
  ExpectBlock(r, common::kHeaderBlockSize);
  ReadFoundCopy(r, d.first);
  SortCopies(d);
  ReadRepeat(r);
  r.settings.speed = width;
  AnchorCopy(d, d.first);
  AnchorCopy(d, d.second);
  std::array<std::uint8_t, common::kHeaderBlockSize + 1> block{};
  std::size_t stored = 0;
  const bool dropped = d.dataDropped;
  const BlockVerdict v = Merge(d, block, stored);
  d.dataDropped = dropped;
  d.expectedKnown = known;
  d.expectedBytes = bytes;
  if (!v.complete || v.dataBytes != common::kHeaderBlockSize) return false;
  for (std::size_t i = 0; i < kCountdownPlaces; ++i) {
    d.HeaderBuffer[i] = static_cast<std::uint8_t>(kFirstCountdownTop - i);
  }
  std::copy_n(block.begin(), d.HeaderBuffer.size() - kCountdownPlaces,
              d.HeaderBuffer.begin() + static_cast<std::ptrdiff_t>(kCountdownPlaces));
  d.headerSure = HeaderSure(
      d, v, common::ParseTapeHeaderBlock(std::span(block).first(common::kHeaderBlockSize)));
  return true;
}

void StartReadPass(Reader& r) {
  DecoderState& d = r.decoder;
  d.ReadErrors = d.ChecksumErrors = d.ReadIndex = d.CompareErrors = 0;
  d.turboAddressesHeld = false;
  d.checkPass = false;
  d.PassActive = true;
  d.dataDropped = false;
  d.LoadStatus = kStatusNotFinished;
  d.verdict = BlockVerdict{};
  d.passesDone = false;
  d.blockWidth = r.settings.speed;
}

namespace {

// The first (or only) copy of a data block, read as `block` comes, on the pass's row.
void ReadFirstCopy(Reader& r, BlockKind block, PassKind pass) {
  DecoderState& d = r.decoder;
  StartReadPass(r);
  d.block = block;
  BeginCopies(d);
  r.display->PassBegun(pass);
  ReadFoundCopy(r, d.first);
  // What looked like the block's first marker was none (a damaged pulse in its leader): no byte
  // followed it, and the search goes on to the block itself.
  while (d.first.places == 0) {
    FindBlock(r);
    d.block = block;
    d.PassActive = true;
    BeginCopies(d);
    ReadFoundCopy(r, d.first);
  }
}

}  // namespace

void ReadPass(Reader& r) {
  DecoderState& d = r.decoder;
  ReadFirstCopy(r, BlockKind::TwoCopies, PassKind::Read);
  SortCopies(d);
  r.display->PassEnded(PassKind::Read, d.first.cut);
  d.PassActive = false;
}

void CheckPass(Reader& r) {
  DecoderState& d = r.decoder;
  d.checkPass = true;
  d.PassActive = true;
  d.LoadStatus = kStatusSoFarNoErrors;
  d.CompareErrors = 0;
  r.display->PassBegun(PassKind::Check);
  ReadRepeat(r);
  const std::uint16_t counted = d.CompareErrors;
  JudgeBlock(r);
  // Places the copies' ends or countdowns put right may differ from what was counted as read.
  if (d.CompareErrors != counted) r.display->ErrorCounted(kErrorCompare);
  d.PassActive = false;
  d.passesDone = true;
  r.settings.speed = d.blockWidth;
  r.display->PassEnded(PassKind::Check, d.second.cut);
}

void ReadSingleCopy(Reader& r) {
  DecoderState& d = r.decoder;
  ReadFirstCopy(r, BlockKind::OneCopy, PassKind::Single);
  d.PassActive = false;
  JudgeBlock(r);
  d.passesDone = true;
  r.settings.speed = d.blockWidth;
  r.display->PassEnded(PassKind::Single, d.first.cut);
}

void JudgeBlock(Reader& r) {
  DecoderState& d = r.decoder;
  if (d.block == BlockKind::None) return;
  if (d.block == BlockKind::Turbo) {
    if (d.LoadStatus == kStatusNoErrors && !d.headerSure) d.LoadStatus = kStatusSomeErrors;
    return;
  }
  AnchorCopy(d, d.first);
  AnchorCopy(d, d.second);
  std::size_t stored = 0;
  BlockVerdict v = Merge(d, std::span(d.DataBuffer).first(StoreLimit(r)), stored);
  d.ReadIndex = static_cast<std::uint16_t>(stored);
  d.CompareErrors = static_cast<std::uint16_t>(std::min<std::uint32_t>(v.conflicts, 0xFFFF));
  const bool verified = Verified(d, v) && d.headerSure;
  if (!v.complete) {
    d.LoadStatus = kStatusNotFinished;
  } else if (!verified) {
    d.LoadStatus = kStatusSomeErrors;
  } else if (d.block == BlockKind::TwoCopies && d.first.ended && !d.second.ended) {
    // The first copy alone is whole and checks out; its repeat was cut off, or never came.
    d.LoadStatus = kStatusSoFarNoErrors;
  } else {
    d.LoadStatus = kStatusNoErrors;
  }
  d.verdict = v;
}

}  // namespace reader
