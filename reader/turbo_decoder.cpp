// The turbo block of TURBO TAPE 64 and TURBO TAPE VIC, read from the same pulse stream as the
// standard format.
//
// It follows the stub block after a pause, without a standard leader:
//   one turbo short | pilot: 256 x 02 | sync: 09 .. 01 | start, end (low, high) | data |
//   sum of the data modulo 256 | six trailer pulses
// A byte is eight pulses, bit 0 first, a short pulse for 0 and a long one for 1; there is no
// marker, no parity and no second copy. The two lengths are about 1:1.6 in time (from a TAP file
// 35 and 76 pulse units for the C64, 27 and 65 for the VIC20), both shorter than the machine's
// standard short pulse.
//
// The threshold between them is found on the pilot, as the standard decoder finds its class width
// on a leader: over a window of pulses it lies halfway between the shortest and the longest, and is
// taken when the window then reads as the pilot does, one long pulse in every eight, eight apart.
// The bytes are then found as the turbo loader finds them: bits are shifted in until they read
// 02h, further 02h bytes are passed over, and 09h down to 01h must follow; anything else starts
// the search again. The checksum is the only check the block has: a mismatch is the block's error.
#include <algorithm>
#include <array>
#include <string>

#include "common/loader_code.h"
#include "reader/reader.h"

namespace reader {

namespace {

// Eight pilot bytes.
constexpr std::size_t kWindowPulses = 64;
constexpr std::size_t kPulsesPerTurboByte = 8;
// The longest pulse of a pilot window is at least this much longer than the shortest (the turbo
// pulses differ by well over half).
constexpr PulseUnits kLeastSpreadDivisor = 4;
// How far the search looks for the turbo block, in pulses, before it takes it that none follows:
// tapeout leaves about a hundred between the stub block and the pilot, and the next program's
// leader (at least 5376 pulses) is not eaten up.
constexpr std::uint32_t kSearchReach = 4096;
// Bit sync within two pilot bytes, else the window was no pilot after all.
constexpr int kBitSyncPulses = 16;
// More 02h bytes than a pilot holds: a signal that only looks like one.
constexpr int kMostPilotBytes = 2 * common::kTurboPilotLength;

struct TurboReader {
  Reader& r;
  std::uint32_t taken = 0;  // pulses since the search began

  // The next pulse's length, or nothing when the signal was lost.
  bool Take(PulseUnits& length) {
    NextPulse(r);
    ++taken;
    length = r.pulses.CurrentPulse;
    return !r.pulses.PulseLost;
  }
  bool Bit(bool& one) {
    PulseUnits length = 0;
    if (!Take(length)) return false;
    one = length > r.formats.turbo.threshold;
    return true;
  }
  bool Byte(std::uint8_t& value) {
    value = 0;
    for (std::size_t n = 0; n < kPulsesPerTurboByte; ++n) {
      bool one = false;
      if (!Bit(one)) return false;
      value = static_cast<std::uint8_t>(value | (one ? 1u << n : 0u));
    }
    return true;
  }
  bool InReach() const { return taken < kSearchReach; }

  // A window of pilot pulses gives the threshold.
  bool Calibrate() {
    std::array<PulseUnits, kWindowPulses> window{};
    for (PulseUnits& length : window) {
      if (!Take(length)) return false;
    }
    const auto [lo, hi] = std::minmax_element(window.begin(), window.end());
    if (*hi - *lo <= *lo / kLeastSpreadDivisor) return false;
    const auto threshold = static_cast<PulseUnits>((*lo + *hi) / 2);
    std::size_t longs = 0;
    std::size_t phase = kWindowPulses;
    for (std::size_t i = 0; i < window.size(); ++i) {
      if (window[i] <= threshold) continue;
      ++longs;
      if (phase == kWindowPulses) phase = i % kPulsesPerTurboByte;
      if (i % kPulsesPerTurboByte != phase) return false;
    }
    if (longs != kWindowPulses / kPulsesPerTurboByte) return false;
    r.formats.turbo.threshold = threshold;
    return true;
  }

  // Bits shifted in from the top until they read 02h, the 02h bytes, then 09h .. 01h.
  bool Synchronise() {
    std::uint8_t shifted = 0;
    int bits = 0;
    while (shifted != common::kTurboPilotByte) {
      bool one = false;
      if (++bits > kBitSyncPulses || !Bit(one)) return false;
      shifted = static_cast<std::uint8_t>((shifted >> 1) | (one ? 0x80 : 0));
    }
    std::uint8_t value = common::kTurboPilotByte;
    for (int n = 0; value == common::kTurboPilotByte; ++n) {
      if (n > kMostPilotBytes || !Byte(value)) return false;
    }
    for (int i = 0; i < common::kTurboSyncLength; ++i) {
      if (i > 0 && !Byte(value)) return false;
      if (value != common::kTurboSyncFirst - i) return false;
    }
    return true;
  }

  // Pilot and sync, searched again after every false start while the search has reach.
  bool FindSync() {
    while (InReach()) {
      if (Calibrate() && Synchronise()) return true;
    }
    return false;
  }
};

// The header gave the stub's addresses; the program's are the turbo block's.
void TakeAddresses(Reader& r, std::uint16_t start, std::uint16_t end, bool onScreen) {
  FoundHeaderRecord& h = r.FoundHeader;
  h.start = start;
  h.end = end;
  h.size = static_cast<std::uint16_t>(end - start);
  auto& header = r.decoder.HeaderBuffer;
  const std::size_t at = common::kCountdownLength + common::kHeaderStartOffset;
  common::WriteWord(header, at, start);
  common::WriteWord(header, at + 2, end);
  if (onScreen) r.display->AddressesRead(start, end);
}

}  // namespace

bool ReadTurboBlock(Reader& r, bool keepAddresses) {
  DecoderState& d = r.decoder;
  // No standard pair is classed here; the pass's active flag keeps the error display working and
  // the C16/+4 watch away.
  StartReadPass(r);
  d.block = BlockKind::Turbo;
  TurboReader turbo{r};
  if (!turbo.FindSync()) {
    d.PassActive = false;
    d.block = BlockKind::None;
    return false;
  }

  r.display->PassBegun(PassKind::Turbo);
  std::array<std::uint8_t, 4> addresses{};
  bool lost = false;
  for (std::uint8_t& b : addresses) lost = lost || !turbo.Byte(b);
  const std::uint16_t start = common::ReadWord(addresses, 0);
  const std::uint16_t end = common::ReadWord(addresses, 2);
  if (!lost) TakeAddresses(r, start, end, !keepAddresses);

  const std::size_t limit = StoreLimit(r);
  const auto store = [&](std::uint8_t b) {
    if (d.ReadIndex < limit) {
      d.DataBuffer[d.ReadIndex++] = b;
    } else {
      d.dataDropped = true;
    }
  };
  if (keepAddresses && !lost) {
    d.turboAddresses = addresses;
    d.turboAddressesHeld = true;
  }
  const std::uint16_t count = static_cast<std::uint16_t>(end - start);
  std::uint8_t sum = 0;
  for (std::uint32_t n = 1; n <= count && !lost; ++n) {
    std::uint8_t b = 0;
    lost = !turbo.Byte(b);
    if (lost) break;
    store(b);
    sum = static_cast<std::uint8_t>(sum + b);
    r.display->BytesCounted(n);
  }
  std::uint8_t checksum = 0;
  if (!lost) lost = !turbo.Byte(checksum);
  if (lost) {
    d.PassActive = false;
    r.display->PassEnded(PassKind::Turbo, true);
    return true;  // NOT FINISHED: what was read is saved all the same
  }
  // Stored last, where the standard block keeps its checksum, so the saves leave it out alike.
  store(checksum);
  d.verdict = BlockVerdict{};
  d.verdict.judged = true;
  d.verdict.complete = true;
  d.verdict.checksumRead = true;
  d.verdict.checksumOk = checksum == sum;
  d.verdict.dataBytes = count;
  if (checksum != sum) {
    ++d.ChecksumErrors;
    ShowErrors(r, kErrorChecksum);
  }
  d.LoadStatus = checksum == sum && !d.dataDropped ? kStatusNoErrors : kStatusSomeErrors;
  d.PassActive = false;
  JudgeBlock(r);
  d.passesDone = true;
  r.display->PassEnded(PassKind::Turbo, false);
  return true;
}

}  // namespace reader
