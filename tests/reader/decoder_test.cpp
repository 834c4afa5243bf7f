#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output_fixture.h"
#include "reader/reader.h"
#include "reader_fixture.h"
#include "writer/tape_expectation.h"

namespace {

using reader_test::Checksum;
using tape_expectation::Tape;

// C64 TAP codes become 94, 143 and 200 pulse units; with a class width of 60 they are classes 1,
// 2 and 3 (60 is also what calibration finds on such a leader).
constexpr std::uint16_t kSpeed = 60;
constexpr std::uint16_t kS = 47, kM = 65, kL = 87;
constexpr std::uint16_t kShortLonger = 48;   // 97: still short
constexpr std::uint16_t kMediumLonger = 66;  // 146: still medium
constexpr std::uint16_t kTiny = 33;          // 57: below the class width

Tape C64Tape() {
  return Tape(tape_expectation::kC64Codes, false);
}

void Pairs(Tape& t, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs) {
  for (const auto& [first, second] : pairs) {
    t.Pulse(first);
    t.Pulse(second);
  }
}

// A byte's eight bits and its parity, without the marker in front.
void Bits(Tape& t, std::uint8_t value) {
  for (int i = 0; i < 8; ++i) t.Bit(((value >> i) & 1) != 0);
  t.Bit(common::ParityBit(value));
}

std::vector<std::uint8_t> Program(std::size_t size, std::uint32_t seed = 7) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

struct DecoderRun : reader_test::ReaderRun {
  explicit DecoderRun(const Tape& tape, std::uint16_t speed = kSpeed) {
    std::vector<std::uint8_t> pulses;
    for (auto code : tape.Codes()) pulses.push_back(static_cast<std::uint8_t>(code));
    EXPECT_EQ(UseTap("t.tap", reader_test::TapFile(pulses)), 0);
    r.settings.speed = speed;
    Do([&] { common::SetTextMode(r.console, 3); });  // a blank screen, as a load starts with
  }
  // True when `body` came to its end, false when the end of the signal ended the run first.
  bool Completes(const std::function<void()>& body) {
    bool done = false;
    Do([&] {
      body();
      done = true;
    });
    return done;
  }
  std::string At(int column, int row, std::size_t length) const {
    return sim.Row(row).substr(static_cast<std::size_t>(column - 1), length);
  }
};

// --- Bits -----------------------------------------------------------------------------------

TEST(ReadBit, PairsGiveCodes) {
  struct Case {
    const char* label;
    bool pass;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    std::vector<int> codes;
    int readErrors;
  };
  const std::vector<Case> cases = {
      {"short-medium is 0, medium-short is 1", false, {{kS, kM}, {kM, kS}}, {0, 1}, 0},
      {"short-short in a pass: the longer first pulse makes a 1",
       true,
       {{kS, kS}, {kS, kM}, {kShortLonger, kS}},
       {0, 0, 1},
       2},
      {"short-short outside a pass is invalid", false, {{kS, kS}}, {4}, 1},
      {"medium-medium is uncertain outside a pass too",
       false,
       {{kM, kM}, {kS, kM}, {kMediumLonger, kM}},
       {0, 0, 1},
       2},
      {"short-short right after an uncertain pair is 7", false, {{kM, kM}, {kS, kS}}, {0, 7}, 2},
      {"medium-medium right after an uncertain pair is 6", true, {{kS, kS}, {kM, kM}}, {0, 6}, 2},
      {"a too-short pulse reads as an uncertain 0", false, {{kTiny, kM}, {kM, kTiny}}, {0, 0}, 2},
      {"a too-short pulse with a long one is invalid", false, {{kTiny, kL}}, {4}, 1},
  };
  for (const Case& c : cases) {
    Tape t = C64Tape();
    t.Pulse(kS);  // one pulse in front, as a marker's second pulse would be
    Pairs(t, c.pairs);
    Pairs(t, {{kS, kS}});  // never read: the signal does not end under the last pair
    DecoderRun run(t);
    std::vector<int> codes;
    EXPECT_TRUE(run.Completes([&] {
      reader::NextPulse(run.r);
      run.r.decoder.PassActive = c.pass;
      run.r.decoder.parityMatched = true;  // a code 4 is returned, not resynchronised on
      for (std::size_t i = 0; i < c.pairs.size(); ++i) codes.push_back(reader::ReadBit(run.r));
    })) << c.label;
    EXPECT_EQ(codes, c.codes) << c.label;
    EXPECT_EQ(run.r.decoder.ReadErrors, c.readErrors) << c.label;
  }
}

TEST(ReadBit, AMarkerWhereABitBelongsResynchronises) {
  for (bool pass : {true, false}) {
    Tape t = C64Tape();
    t.Pulse(kM);
    Pairs(t, {{kS, kM}, {kL, kM}, {kS, kM}, {kM, kS}, {kL, kM}});
    Bits(t, 0x3C);
    DecoderRun run(t);
    int code = -1, next = -1;
    bool syncLost = false;
    EXPECT_TRUE(run.Completes([&] {
      reader::NextPulse(run.r);
      run.r.decoder.PassActive = pass;
      (void)reader::ReadBit(run.r);
      code = reader::ReadBit(run.r);
      syncLost = run.r.decoder.SyncLost;
      next = reader::ReadByte(run.r);
    })) << pass;
    EXPECT_EQ(code, 5) << pass;
    EXPECT_TRUE(syncLost) << pass;
    EXPECT_EQ(next, 0x3C) << pass;  // the byte after the next marker
    // A pass skips two places; a header read, outside a pass, has none to skip.
    EXPECT_EQ(run.r.decoder.ReadIndex, pass ? 2 : 0) << pass;
    EXPECT_EQ(run.At(33, 3, 2), pass ? "!S" : "  ") << pass;
  }
}

// --- Bytes ----------------------------------------------------------------------------------

TEST(ReadByte, BitOrderParityAndRepair) {
  using P = std::pair<std::uint16_t, std::uint16_t>;
  const P zero{kS, kM}, one{kM, kS}, uncertain{kM, kM}, tooShort{kTiny, kM};
  struct Case {
    const char* label;
    std::vector<P> pairs;  // eight data bits from bit 0, then the parity pair
    int value;
    bool sure;
    int checksumErrors, readErrors;
  };
  const std::vector<Case> cases = {
      {"bits come least significant first",
       {one, zero, zero, zero, zero, zero, zero, zero, zero},
       0x01,
       true,
       0,
       0},
      {"a failing parity without an uncertain bit keeps the byte",
       {one, zero, zero, zero, zero, zero, zero, zero, one},
       0x01,
       false,
       1,
       0},
      {"one uncertain bit and a failing parity: the bit is inverted",
       {zero, zero, zero, uncertain, zero, zero, zero, zero, zero},
       0x08,
       false,
       1,
       1},
      {"two uncertain bits: only the later one is inverted",
       {zero, zero, uncertain, zero, zero, uncertain, zero, zero, zero},
       0x20,
       false,
       1,
       2},
      {"an uncertain bit under a matching parity is kept, the byte not sure",
       {uncertain, zero, zero, zero, zero, zero, zero, zero, one},
       0x00,
       false,
       0,
       1},
      {"a too-short pulse is an uncertain bit the parity repairs",
       {zero, tooShort, zero, zero, zero, zero, zero, zero, zero},
       0x02,
       false,
       1,
       1},
      {"a code 7 lands in the byte shifted to its bit",
       {uncertain, {kS, kS}, zero, zero, zero, zero, zero, zero, zero},
       0x0E,
       false,
       0,
       2},
  };
  for (const Case& c : cases) {
    Tape t = C64Tape();
    t.Pulse(kM);
    Pairs(t, c.pairs);
    t.Pulse(kS);
    DecoderRun run(t);
    int value = -1;
    EXPECT_TRUE(run.Completes([&] {
      reader::NextPulse(run.r);
      value = reader::ReadByte(run.r);
    })) << c.label;
    const reader::DecoderState& d = run.r.decoder;
    EXPECT_EQ(value, c.value) << c.label;
    EXPECT_EQ(d.ByteSure, c.sure) << c.label;
    EXPECT_EQ(d.ChecksumErrors, c.checksumErrors) << c.label;
    EXPECT_EQ(d.ReadErrors, c.readErrors) << c.label;
  }
}

TEST(EndOfBlock, OnlyAnEndMarkerFollowedByTwoShortsEndsTheBlock) {
  struct Case {
    const char* label;
    std::vector<std::uint16_t> after;  // the pulses after the byte
    bool end;
    std::optional<int> nextByte;  // what ReadByte reads next
  };
  const std::vector<Case> cases = {
      {"end marker, two shorts", {kL, kS, kS, kS}, true, std::nullopt},
      {"a byte marker is consumed", {kL, kM}, false, 0x5A},
      {"end marker, then a bit: it is the next byte's first bit", {kL, kS}, false, 0x01},
  };
  for (const Case& c : cases) {
    Tape t = C64Tape();
    for (auto code : c.after) t.Pulse(code);
    if (c.nextByte) Bits(t, static_cast<std::uint8_t>(*c.nextByte));
    t.Pulse(kS);
    DecoderRun run(t);
    bool end = false;
    int next = -1;
    EXPECT_TRUE(run.Completes([&] {
      end = reader::EndOfBlock(run.r);
      if (c.nextByte) next = reader::ReadByte(run.r);
    })) << c.label;
    EXPECT_EQ(end, c.end) << c.label;
    if (c.nextByte) {
      EXPECT_EQ(next, *c.nextByte) << c.label;
    }
    EXPECT_FALSE(run.r.decoder.PendingPair) << c.label;
  }
}

// --- Blocks ---------------------------------------------------------------------------------

TEST(FindBlock, NeedsMoreThan128ShortPulses) {
  struct Case {
    const char* label;
    int shorts;
    bool found;
  };
  const std::vector<Case> cases = {
      {"the gap between two copies", 79, false},
      {"128 shorts", 128, false},
      {"129 shorts", 129, true},
  };
  for (const Case& c : cases) {
    Tape t = C64Tape();
    t.Pulse(kL);
    t.Leader(c.shorts);
    t.Countdown(false);
    t.Block(Program(3));
    DecoderRun run(t);
    int first = -1;
    EXPECT_EQ(run.Completes([&] {
      reader::FindBlock(run.r);
      first = reader::ReadByte(run.r);
    }),
              c.found)
        << c.label;
    if (c.found) {
      EXPECT_EQ(first, 0x89) << c.label;
    }
  }
}

TEST(FindBlock, RawOutputMakesRoomOncePerBlock) {
  Tape t = C64Tape();
  for (int i = 0; i < 2; ++i) {
    t.Leader(200);
    t.Byte(0x89);
  }
  DecoderRun run(t);
  run.r.settings.OutputKind = reader::kOutputRaw;
  std::vector<int> rows;
  EXPECT_TRUE(run.Completes([&] {
    for (int i = 0; i < 2; ++i) {
      reader::FindBlock(run.r);
      rows.push_back(run.sim.pc.BiosReadCursorPosition().row);
    }
  }));
  EXPECT_EQ(rows, (std::vector<int>{6, 6}));
}

TEST(FindBlock, EscEndsTheWaitForASilentPrinterPort) {
  reader_test::ReaderRun run;  // the printer port, which gives no pulses here
  run.r.settings.LptStatusPort = pc::kLpt1Base + 1;
  run.r.settings.speed = kSpeed;
  run.sim.KeyAt(2 * pc::kTimerInputClock, {pc::kScanEsc, 0x1B, true});
  bool returned = false, searchedAgain = false;
  run.Do([&] {
    reader::FindBlock(run.r);
    returned = true;
    reader::FindBlock(run.r);  // the next pulse request sees Esc and stops the load
    searchedAgain = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_TRUE(run.r.pulses.PulseLost);
  EXPECT_FALSE(searchedAgain);
  EXPECT_GE(run.sim.now, 2 * pc::kTimerInputClock);
}

TEST(ReadHeaderBlock, TrueOnlyForA192ByteBlock) {
  for (std::size_t size : {191u, 192u, 193u, 400u}) {
    const std::vector<std::uint8_t> block = Program(size);
    Tape t = C64Tape();
    t.Pair(block, 200, "block");
    DecoderRun run(t);
    bool header = false;
    EXPECT_TRUE(run.Completes([&] {
      reader::FindBlock(run.r);
      header = reader::ReadHeaderBlock(run.r);
    })) << size;
    EXPECT_EQ(header, size == 192) << size;
    const auto& h = run.r.decoder.HeaderBuffer;
    EXPECT_EQ(h[0], 0x89) << size;
    EXPECT_EQ(h[8], 0x81) << size;
    EXPECT_TRUE(std::equal(h.begin() + 9, h.end(), block.begin())) << size;
  }
}

// --- Passes ---------------------------------------------------------------------------------

struct PassRun : DecoderRun {
  static constexpr std::uint8_t kErrorRow = 10, kStatusRow = 13;
  explicit PassRun(const Tape& t) : DecoderRun(t) {
    r.decoder.ErrorRow = kErrorRow;
    r.console.StatusRow = kStatusRow;
  }
  // The block search, the READ pass and, unless the signal was lost, the CHECK pass.
  bool ReadBlock() {
    return Completes([&] {
      reader::FindBlock(r);
      reader::ReadPass(r);
      if (!r.pulses.PulseLost) reader::CheckPass(r);
    });
  }
  std::vector<std::uint8_t> Stored() const {
    return {r.decoder.DataBuffer.begin(), r.decoder.DataBuffer.begin() + r.decoder.ReadIndex};
  }
};

// One copy of a block whose checksum byte is given, so that a repeat can differ from the first
// copy in its data alone.
// Bytes at `badParity` go out with their bit 0 flipped under the parity bit of the true value.
void Copy(Tape& t, const std::vector<std::uint8_t>& bytes, std::uint8_t checksum,
          const std::vector<std::size_t>& badParity = {}) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (std::find(badParity.begin(), badParity.end(), i) == badParity.end()) {
      t.Byte(bytes[i]);
      continue;
    }
    t.Long();
    t.Medium();
    const auto sent = static_cast<std::uint8_t>(bytes[i] ^ 1);
    for (int bit = 0; bit < 8; ++bit) t.Bit(((sent >> bit) & 1) != 0);
    t.Bit(common::ParityBit(bytes[i]));
  }
  t.Byte(checksum);
  t.EndMarker();
}

// A block whose repeat differs from the first copy in the given bytes (inverted) and may be cut
// off after a number of its data bytes by a stretch without pulses. `badParity` and
// `firstBadParity` are the bytes Copy sends under a failing parity in the repeat and in the first
// copy.
Tape TwoCopies(const std::vector<std::uint8_t>& data, std::vector<std::size_t> differing,
               std::optional<std::size_t> repeatCutAfter = std::nullopt,
               const std::vector<std::size_t>& badParity = {},
               const std::vector<std::size_t>& firstBadParity = {}) {
  std::vector<std::uint8_t> repeat = data;
  for (auto i : differing) repeat[i] ^= 0xFF;
  Tape t = C64Tape();
  t.Leader(300);
  t.Countdown(false);
  Copy(t, data, Checksum(data), firstBadParity);
  t.Gap();
  t.Countdown(true);
  if (repeatCutAfter) {
    for (std::size_t i = 0; i < *repeatCutAfter; ++i) t.Byte(repeat[i]);
    t.Pause();
    t.Pause();
    t.Leader(10);
  } else {
    Copy(t, repeat, Checksum(data), badParity);
    t.Trailer();
  }
  return t;
}

TEST(Passes, LoadStatusFollowsTheCopies) {
  const std::vector<std::uint8_t> data = Program(20);
  struct Case {
    const char* label;
    Tape tape;
    int status;
    int compareErrors;
  };
  Tape firstCut = C64Tape();
  firstCut.Leader(300);
  firstCut.Countdown(false);
  for (int i = 0; i < 5; ++i) firstCut.Byte(data[i]);
  firstCut.Pause();
  firstCut.Pause();
  firstCut.Leader(10);
  const std::vector<Case> cases = {
      {"the repeat equals the first copy", TwoCopies(data, {}), 0, 0},
      {"one sure byte differs", TwoCopies(data, {4}), 1, 1},
      {"a byte that differs under a failing parity is not counted",
       TwoCopies(data, {}, std::nullopt, {4}), 0, 0},
      {"the signal stops in the repeat after three differing bytes", TwoCopies(data, {1, 2, 3}, 8),
       2, 3},
      {"the signal stops in the repeat after four differing bytes",
       TwoCopies(data, {1, 2, 3, 4}, 8), 1, 4},
      {"the signal stops in the first copy", std::move(firstCut), 3, 0},
  };
  for (const Case& c : cases) {
    PassRun run(c.tape);
    EXPECT_TRUE(run.ReadBlock()) << c.label;
    EXPECT_EQ(run.r.decoder.LoadStatus, c.status) << c.label;
    EXPECT_EQ(run.r.decoder.CompareErrors, c.compareErrors) << c.label;
    if (c.compareErrors > 0) {
      EXPECT_EQ(run.At(29, PassRun::kErrorRow + 4, 10),
                "COMP   x " + std::to_string(c.compareErrors))
          << c.label;
    }
  }
}

TEST(Passes, AByteTheFirstCopyLeftUnsureIsTakenFromASureRepeat) {
  const std::vector<std::uint8_t> data = Program(20);
  const std::uint8_t checksum = Checksum(data);
  std::vector<std::uint8_t> whole = data;
  whole.push_back(checksum);
  struct Case {
    const char* label;
    std::vector<std::size_t> firstBadParity;  // bytes of the first copy read unsure
    std::vector<std::size_t> repeatInverted;  // sure bytes of the repeat that differ
    std::vector<std::size_t> repeatBadParity;
    std::vector<std::uint8_t> stored;
  };
  std::vector<std::uint8_t> firstKept = whole;
  firstKept[7] ^= 1;  // as the first copy read it: nothing better came
  const std::vector<Case> cases = {
      {"an unsure byte, then a sure repeat", {4, 11}, {}, {}, whole},
      {"two sure bytes that differ: the first copy stays", {}, {4}, {}, whole},
      {"an unsure byte in both copies stays as first read", {7}, {}, {7}, firstKept},
  };
  for (const Case& c : cases) {
    PassRun run(
        TwoCopies(data, c.repeatInverted, std::nullopt, c.repeatBadParity, c.firstBadParity));
    ASSERT_TRUE(run.ReadBlock()) << c.label;
    EXPECT_EQ(run.Stored(), c.stored) << c.label;
    // The copies still differed, and the status says so.
    const bool differed = !c.firstBadParity.empty() || !c.repeatInverted.empty();
    EXPECT_EQ(run.r.decoder.LoadStatus, differed && c.repeatBadParity.empty() ? 1 : 0) << c.label;
  }
}

TEST(Passes, ErrorDisplayAndCounters) {
  // First copy: byte 3's bit 0 reads uncertain and its parity fails, so it is repaired; the
  // repeat differs in byte 6.
  const std::vector<std::uint8_t> data = {0x10, 0x20, 0x30, 0x41, 0x50, 0x60, 0x70, 0x80};
  std::vector<std::uint8_t> repeat = data;
  repeat[6] = 0x71;
  Tape t = C64Tape();
  t.Leader(300);
  t.Countdown(false);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 3) {
      t.Byte(data[i]);
      continue;
    }
    Pairs(t, {{kL, kM}, {kM, kM}});
    for (int bit = 1; bit < 8; ++bit) t.Bit(((data[i] >> bit) & 1) != 0);
    t.Bit(common::ParityBit(data[i]));
  }
  t.Byte(Checksum(data));
  t.EndMarker();
  t.Gap();
  t.Countdown(true);
  Copy(t, repeat, Checksum(data));
  t.Trailer();
  PassRun run(t);
  ASSERT_TRUE(run.ReadBlock());
  const int e = PassRun::kErrorRow, s = PassRun::kStatusRow;
  EXPECT_EQ(run.Stored(), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x41, 0x50, 0x60, 0x70, 0x80,
                                                     Checksum(data)}));
  EXPECT_EQ(run.At(28, e, 18), "- - - ERRORS - - -");
  EXPECT_EQ(run.At(29, e + 2, 10), "READ   x 1");
  EXPECT_EQ(run.At(29, e + 3, 10), "CHKSUM x 1");
  EXPECT_EQ(run.At(29, e + 4, 10), "COMP   x 1");
  EXPECT_EQ(run.At(1, s + 1, 13), "READING\xFA\xFA\xFA 8 ");
  EXPECT_EQ(run.At(1, s + 2, 13), "CHECKING\xFA\xFA 8 ");
  EXPECT_EQ(run.r.console.StatusRow, s + 3);
  EXPECT_EQ(run.r.decoder.LoadStatus, 1);
}

TEST(Passes, ResynchronisationMovesTheStoredDataTwoPlaces) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6};
  Tape t = C64Tape();
  t.Leader(300);
  t.Countdown(false);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 2) {
      t.Byte(data[i]);
      continue;
    }
    // A marker where bit 1 belongs, and bits up to the next marker.
    Pairs(t, {{kL, kM}, {kS, kM}, {kL, kM}});
    for (int k = 0; k < 7; ++k) t.Bit(false);
  }
  t.Byte(Checksum(data));
  t.EndMarker();
  t.Gap();
  t.Countdown(true);
  t.Block(data);
  t.Trailer();
  PassRun run(t);
  std::fill(run.r.decoder.DataBuffer.begin(), run.r.decoder.DataBuffer.end(), 0xEE);
  ASSERT_TRUE(run.ReadBlock());
  // Byte 2 is lost, and what follows it lands two places on; the places skipped, which this block
  // never filled, take the repeat's bytes there instead of what the buffer held.
  EXPECT_EQ(run.Stored(), (std::vector<std::uint8_t>{1, 2, 3, 4, 4, 5, 6, Checksum(data)}));
  EXPECT_EQ(run.At(29, PassRun::kErrorRow + 2, 10), "READ!S x 1");
  EXPECT_EQ(run.r.decoder.LoadStatus, 1);  // the repeat does not match the moved bytes
}

TEST(Passes, StoringStopsAtTheEndOfTheDataBuffer) {
  // The largest block that fits holds 65533 bytes and its checksum; one more byte is dropped.
  for (std::size_t size : {reader::kDataBufferSize - 1, reader::kDataBufferSize}) {
    const std::vector<std::uint8_t> data = Program(size);
    Tape t = C64Tape();
    t.Pair(data, 300, "block");
    PassRun run(t);
    ASSERT_TRUE(run.ReadBlock()) << size;
    const reader::DecoderState& d = run.r.decoder;
    const bool fits = size < reader::kDataBufferSize;
    EXPECT_EQ(d.ReadIndex, fits ? size + 1 : reader::kDataBufferSize) << size;
    EXPECT_TRUE(std::equal(d.DataBuffer.begin(), d.DataBuffer.begin() + size, data.begin()))
        << size;
    EXPECT_EQ(d.LoadStatus, fits ? 0 : 1) << size;
    EXPECT_EQ(d.ReadErrors, fits ? 0 : 1) << size;
    EXPECT_EQ(d.CompareErrors, 0) << size;
    EXPECT_EQ(run.At(29, PassRun::kErrorRow + 1, 11), fits ? std::string(11, ' ') : "BUFFER FULL")
        << size;
  }
}

// --- Calibration ----------------------------------------------------------------------------

TEST(CalibrateSpeed, LeaderOfTapCode0x30GivesSpeed61) {
  Tape t = C64Tape();
  for (int i = 0; i < 4000; ++i) t.Pulse(0x30);
  t.Byte(0x89);
  DecoderRun run(t, 0);
  run.r.settings.AutoCalibrate = true;
  int first = -1;
  EXPECT_TRUE(run.Completes([&] {
    reader::FindBlock(run.r);
    first = reader::ReadByte(run.r);
  }));
  EXPECT_EQ(run.r.settings.speed, 61);
  EXPECT_EQ(first, 0x89);
}

TEST(CalibrateSpeed, ASignalWithoutASteadyLeaderRunsIntoTheEndOfTheFile) {
  // Neighbours never share a class, whatever the width; the width wraps round on the way.
  Tape t = C64Tape();
  for (int i = 0; i < 40000; ++i) {
    t.Short();
    t.Pulse(200);
  }
  DecoderRun run(t, 0);
  EXPECT_FALSE(run.Completes([&] { (void)reader::CalibrateSpeed(run.r); }));
  EXPECT_TRUE(run.r.settings.InputEnded);
}

// --- A whole tape ---------------------------------------------------------------------------

TEST(WholeTape, HeaderAndProgramReadBack) {
  struct Case {
    const char* label;
    tape_expectation::PulseCodes codes;
    std::uint16_t speed;  // 0: found by calibration
    std::uint16_t found;  // about 0.57 short pulses, plus 5 for a TAP source
  };
  const std::vector<Case> cases = {
      {"C64, speed given", tape_expectation::kC64Codes, kSpeed, kSpeed},
      {"C64, calibrated", tape_expectation::kC64Codes, 0, 60},
      {"VIC20, calibrated", tape_expectation::kVic20Codes, 0, 47},
      {"PET, calibrated", tape_expectation::kPetCodes, 0, 55},
  };
  tape_expectation::ProgramFixture p;
  p.bytes = Program(300);
  p.name = "ROUND TRIP";
  for (const Case& c : cases) {
    const Tape t = tape_expectation::StandardTransfer(c.codes, false, 1, p);
    PassRun run(t);
    run.r.settings.speed = c.speed;
    run.r.settings.AutoCalibrate = c.speed == 0;
    bool header = false;
    EXPECT_TRUE(run.Completes([&] {
      reader::FindBlock(run.r);
      header = reader::ReadHeaderBlock(run.r);
      reader::FindBlock(run.r);
      reader::ReadPass(run.r);
      reader::CheckPass(run.r);
    })) << c.label;
    const reader::DecoderState& d = run.r.decoder;
    EXPECT_TRUE(header) << c.label;
    EXPECT_EQ(run.r.settings.speed, c.found) << c.label;
    const auto block = tape_expectation::HeaderBlock(1, p.start, p.End(), p.name);
    EXPECT_TRUE(std::equal(d.HeaderBuffer.begin() + 9, d.HeaderBuffer.end(), block.begin()))
        << c.label;
    std::vector<std::uint8_t> expected = p.bytes;
    expected.push_back(Checksum(p.bytes));
    EXPECT_EQ(run.Stored(), expected) << c.label;
    EXPECT_EQ(d.LoadStatus, 0) << c.label;
    EXPECT_EQ(d.ReadErrors + d.ChecksumErrors + d.CompareErrors, 0) << c.label;
    EXPECT_EQ(run.At(1, PassRun::kStatusRow + 1, 14), "READING\xFA\xFA\xFA 300") << c.label;
    EXPECT_EQ(run.At(1, PassRun::kStatusRow + 2, 14), "CHECKING\xFA\xFA 300") << c.label;
  }
}

}  // namespace
