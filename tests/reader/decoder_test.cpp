/*
 * Feeds pulse streams built by hand to the tape decoder and checks what it stores, counts, shows
 * and judges, from a single pulse pair up to a whole header and program. A Tape collects TAP
 * codes, DecoderRun turns them into a file and opens it as the reader's input, and a test then
 * calls the reader's steps in load order: block search, READ pass, CHECK pass. All results are
 * read from the shared reader state in `r` or from the simulated screen. CopyRun stops after the
 * first copy, while PassRun goes on to the repeat. Completes tells a step that returned from one
 * that the end of the signal broke off.
 */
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
// With a width of 60, 57 units fall into class 0, the class ClassifyPair answers with code 3 when
// a medium pulse stands beside it.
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
  // Bit 0 goes out first. The parity is odd: 0x01 has a single one and gets parity 0, 0x00 gets
  // parity 1.
  for (int i = 0; i < 8; ++i) t.Bit(((value >> i) & 1) != 0);
  t.Bit(common::ParityBit(value));
}

// The bytes depend on nothing but `size` and `seed`, so a test can call it again for the expected
// data. Each byte comes from bits 16 to 23 of the state, and the unsigned arithmetic wraps without
// harm.
std::vector<std::uint8_t> Program(std::size_t size, std::uint32_t seed = 7) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// Writes the tape's codes into a TAP file and opens it as the input, all in the constructor, so
// settings a test changes afterwards still take effect before the first pulse is decoded. A
// `speed` of 0 is for tests that turn AutoCalibrate on or call the calibration themselves.
struct DecoderRun : reader_test::ReaderRun {
  explicit DecoderRun(const Tape& tape, std::uint16_t speed = kSpeed) {
    std::vector<std::uint8_t> pulses;
    // One code becomes one byte of the file, so a code has to stay below 256.
    for (auto code : tape.Codes()) pulses.push_back(static_cast<std::uint8_t>(code));
    EXPECT_EQ(UseTap("t.tap", reader_test::TapFile(pulses)), 0);
    r.settings.speed = speed;
    Do([&] { common::SetTextMode(r.console, 3); });  // a blank screen, as a load starts with
  }
  // True when `body` came to its end, false when the end of the signal ended the run first.
  bool Completes(const std::function<void()>& body) {
    // Set by the last statement of the lambda, so it stays false when the load is stopped
    // somewhere inside `body` and Do returns early.
    bool done = false;
    Do([&] {
      body();
      done = true;
    });
    return done;
  }
  // Columns count from 1, as on the screen: column 29 is index 28 of the row's text.
  std::string At(int column, int row, std::size_t length) const {
    return sim.Row(row).substr(static_cast<std::size_t>(column - 1), length);
  }
};

// The first copy of a block read by the READ pass, after FindBlock.
struct CopyRun : DecoderRun {
  using DecoderRun::DecoderRun;
  // False means that the signal ended either in the search, because no leader was long enough, or
  // in the pass itself.
  bool ReadFirst() {
    return Completes([&] {
      reader::FindBlock(r);
      reader::ReadPass(r);
    });
  }
  // Places 0 to 8 of a copy's record hold the nine countdown bytes, hence the offset of 9 by which
  // Value and State reach data byte 0.
  const reader::CopyRecord& First() const { return r.decoder.first; }
  // The data byte at `i` of the first copy, and how sure it was.
  std::uint8_t Value(std::size_t i) const { return First().value[9 + i]; }
  reader::ByteState State(std::size_t i) const { return First().state[9 + i]; }
};

// A leader, the first copy's countdown, the data bytes given as pulse pairs (each after its
// marker), the checksum of `checksumOf`, the end marker and the gap.
Tape CraftedCopy(const std::vector<std::vector<std::pair<std::uint16_t, std::uint16_t>>>& bytes,
                 const std::vector<std::uint8_t>& checksumOf) {
  Tape t = C64Tape();
  t.Leader(300);
  t.Countdown(false);
  for (const auto& pairs : bytes) {
    t.Long();
    t.Medium();
    Pairs(t, pairs);
  }
  // The checksum belongs to the bytes the decoder is expected to arrive at, not to the pulses just
  // sent, so a repaired byte still agrees with it.
  t.Byte(Checksum(checksumOf));
  t.EndMarker();
  t.Gap();
  return t;
}

using P = std::pair<std::uint16_t, std::uint16_t>;
// A bit is told by the order of its two pulses, not by their total length: short-medium is 0,
// medium-short is 1.
const P kZero{kS, kM}, kOne{kM, kS};

// Gives nine pairs, the parity last and no marker. 0x33 has four ones, so its parity pair is a
// one.
std::vector<P> PairsOf(std::uint8_t value) {
  std::vector<P> pairs;
  for (int i = 0; i < 8; ++i) pairs.push_back(((value >> i) & 1) != 0 ? kOne : kZero);
  pairs.push_back(common::ParityBit(value) ? kOne : kZero);
  return pairs;
}

// --- Pairs ----------------------------------------------------------------------------------

TEST(ClassifyPair, ClassesGiveCodes) {
  struct Case {
    const char* label;
    bool pass;
    std::vector<std::pair<int, int>> classes;
    std::vector<int> codes;
  };
  // Codes 0 and 1 are the bits, 2 an uncertain pair, 3 a pair with a too-short pulse, 4 an invalid
  // one and 5 a marker. In the row of three pairs the last medium-medium gives 2 again, because
  // the pair before it was a 7 and not a 2.
  const std::vector<Case> cases = {
      {"short-medium is 0, medium-short is 1", false, {{1, 2}, {2, 1}}, {0, 1}},
      {"short-short in a pass is uncertain, outside one invalid", true, {{1, 1}}, {2}},
      {"short-short outside a pass is invalid", false, {{1, 1}}, {4}},
      {"medium-medium is uncertain", false, {{2, 2}}, {2}},
      {"after an uncertain pair: short-short 7, medium-medium 6",
       true,
       {{2, 2}, {1, 1}, {2, 2}},
       {2, 7, 2}},
      {"a too-short pulse", false, {{0, 2}, {2, 0}}, {3, 3}},
      {"a too-short pulse with a long one is invalid", false, {{0, 3}}, {4}},
      {"long-medium is a marker where a bit belongs", false, {{3, 2}}, {5}},
      {"anything too long is invalid", false, {{5, 1}, {1, 4}}, {4, 4}},
  };
  for (const Case& c : cases) {
    // A new reader for each case, since the code of a pair can depend on the pair before it: a
    // short-short gives 2 on its own in a pass, but 7 after an uncertain pair. The pairs within
    // one case share the reader for the same reason.
    reader_test::ReaderRun run;
    run.r.decoder.PassActive = c.pass;
    std::vector<int> codes;
    for (const auto& [first, second] : c.classes) {
      codes.push_back(reader::ClassifyPair(run.r, static_cast<std::uint16_t>(first),
                                           static_cast<std::uint16_t>(second)));
    }
    EXPECT_EQ(codes, c.codes) << c.label;
  }
}

// --- Bytes ----------------------------------------------------------------------------------

TEST(CopyReader, ABytesPairsGiveItsValueAndWhetherItIsSure) {
  const P uncertain{kM, kM}, tooShort{kTiny, kM};
  struct Case {
    const char* label;
    std::vector<P> pairs;  // eight data bits from bit 0, then the parity pair
    int value;
    bool sure;
    int checksumErrors, readErrors;
  };
  // An uncertain bit is first read as 0. With bit 3 uncertain and all else 0, parity included, the
  // number of ones is even, so the parity fails and inverting bit 3 gives 0x08. With bits 2 and 5
  // uncertain, bit 5 alone is inverted, giving 0x20. In the last case the doubtful pair is 48 then
  // 47: the longer pulse comes first, as in medium-short, so bit 1 reads as 1 and the parity holds
  // with 0x02. ReadErrors counts the uncertain pairs, ChecksumErrors the failing parity.
  const std::vector<Case> cases = {
      {"bits come least significant first",
       {kOne, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero},
       0x01,
       true,
       0,
       0},
      {"a failing parity without an uncertain bit keeps the byte",
       {kOne, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kOne},
       0x01,
       false,
       1,
       0},
      {"one uncertain bit and a failing parity: the bit is inverted",
       {kZero, kZero, kZero, uncertain, kZero, kZero, kZero, kZero, kZero},
       0x08,
       false,
       1,
       1},
      {"two uncertain bits: only the later one is inverted",
       {kZero, kZero, uncertain, kZero, kZero, uncertain, kZero, kZero, kZero},
       0x20,
       false,
       1,
       2},
      {"an uncertain bit under a matching parity is kept, the byte not sure",
       {uncertain, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kOne},
       0x00,
       false,
       0,
       1},
      {"a too-short pulse is an uncertain bit the parity repairs",
       {kZero, tooShort, kZero, kZero, kZero, kZero, kZero, kZero, kZero},
       0x02,
       false,
       1,
       1},
      {"a short-short right after an uncertain pair is doubtful, told by its lengths",
       {uncertain, {kShortLonger, kS}, kZero, kZero, kZero, kZero, kZero, kZero, kZero},
       0x02,
       false,
       0,
       2},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> value{static_cast<std::uint8_t>(c.value)};
    CopyRun run(CraftedCopy({c.pairs}, value));
    EXPECT_TRUE(run.ReadFirst()) << c.label;
    EXPECT_EQ(run.Value(0), c.value) << c.label;
    EXPECT_EQ(run.State(0), c.sure ? reader::ByteState::Sure : reader::ByteState::Unsure)
        << c.label;
    EXPECT_EQ(run.r.decoder.ChecksumErrors, c.checksumErrors) << c.label;
    EXPECT_EQ(run.r.decoder.ReadErrors, c.readErrors) << c.label;
    EXPECT_TRUE(run.First().ended) << c.label;
    // Nine countdown places, one data byte and the checksum make 11; the end marker takes no
    // place.
    EXPECT_EQ(run.First().endPlaces, 9u + 2u) << c.label;
  }
}

// Six bytes are sent with the damage in the third. The other five must come out sure and at their
// own index, which holds only if the reader finds the next marker again and still counts the
// damaged byte as one place.
TEST(CopyReader, OneDamagedPulseCostsOnlyTheByteItFallsIn) {
  const std::vector<std::uint8_t> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::vector<std::uint16_t> whole;
  for (const P& pair : PairsOf(0x33)) {
    whole.push_back(pair.first);
    whole.push_back(pair.second);
  }
  struct Case {
    const char* label;
    std::vector<std::uint16_t> third;  // the pulses after the third byte's marker
  };
  std::vector<std::uint16_t> lost = whole;
  // Pulses 6 and 7 are the pair of bit 3. With 7 gone, the pulses after it pair up one off, and 17
  // instead of 18 reach the next marker.
  lost.erase(lost.begin() + 7);
  std::vector<std::uint16_t> added = whole;
  // The opposite shift: 19 pulses before the next marker, with a short pushed between the two
  // pulses of bit 3.
  added.insert(added.begin() + 7, kS);
  std::vector<std::uint16_t> marker = whole;
  // Pulse 2 opens the pair of bit 1, which is a one in 0x33, so medium-short turns into
  // long-short.
  marker[2] = kL;  // a marker where bit 1 belongs
  const std::vector<Case> cases = {
      {"a lost pulse", lost},
      {"an added pulse", added},
      {"a marker where a bit belongs", marker},
  };
  for (const Case& c : cases) {
    Tape t = C64Tape();
    t.Leader(300);
    t.Countdown(false);
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i != 2) {
        t.Byte(data[i]);
        continue;
      }
      t.Long();
      t.Medium();
      for (auto code : c.third) t.Pulse(code);
    }
    t.Byte(Checksum(data));
    t.EndMarker();
    t.Gap();
    CopyRun run(t);
    ASSERT_TRUE(run.ReadFirst()) << c.label;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i == 2) {
        // The value is left open here, as the reader may keep whatever bits it got. What matters
        // is that the byte is not passed off as sure, so that a repeat can replace it.
        EXPECT_NE(run.State(i), reader::ByteState::Sure) << c.label;
        continue;
      }
      EXPECT_EQ(run.Value(i), data[i]) << c.label << " " << i;
      EXPECT_EQ(run.State(i), reader::ByteState::Sure) << c.label << " " << i;
    }
    EXPECT_EQ(run.First().endPlaces, 9u + data.size() + 1u) << c.label;
  }
}

// The second case puts long-short where the marker of byte 1 belongs. Bit 0 of 0xA5 is a one, so a
// medium pulse comes next and the copy has to go on. Had it ended there, endPlaces would fall
// short of 13, which is nine countdown places, three data bytes and the checksum.
TEST(CopyReader, ACopyEndsOnlyWhereShortPulsesFollowItsEndMarker) {
  const std::vector<std::uint8_t> data = {0x5A, 0xA5, 0x3C};
  struct Case {
    const char* label;
    std::vector<std::uint16_t> afterFirst;  // in place of the second byte's marker
    bool secondSure;
  };
  const std::vector<Case> cases = {
      {"a byte marker", {kL, kM}, true},
      {"an end marker and two shorts, then the next byte: a false end", {kL, kS}, false},
  };
  for (const Case& c : cases) {
    Tape t = C64Tape();
    t.Leader(300);
    t.Countdown(false);
    t.Byte(data[0]);
    for (auto code : c.afterFirst) t.Pulse(code);
    Bits(t, data[1]);
    t.Byte(data[2]);
    t.Byte(Checksum(data));
    t.EndMarker();
    t.Gap();
    CopyRun run(t);
    ASSERT_TRUE(run.ReadFirst()) << c.label;
    EXPECT_EQ(run.First().endPlaces, 9u + 4u) << c.label;
    EXPECT_EQ(run.Value(2), data[2]) << c.label;
    EXPECT_EQ(run.State(2), reader::ByteState::Sure) << c.label;
    // After the false end the bits of byte 1 are intact but its marker is not, so the byte must
    // not count as sure, while byte 2 behind it must.
    EXPECT_EQ(run.State(1) == reader::ByteState::Sure, c.secondSure) << c.label;
  }
}

// --- Blocks ---------------------------------------------------------------------------------

TEST(FindBlock, NeedsMoreThan128ShortPulses) {
  struct Case {
    const char* label;
    int shorts;
    bool found;
  };
  // The limit lies between 128 and 129. The 79 shorts between two copies have to stay below it, or
  // a search could take the repeat for a new block.
  const std::vector<Case> cases = {
      {"the gap between two copies", 79, false},
      {"128 shorts", 128, false},
      {"129 shorts", 129, true},
  };
  for (const Case& c : cases) {
    Tape t = C64Tape();
    // A long pulse in front, so that the run of shorts being counted is the leader's own.
    t.Pulse(kL);
    t.Leader(c.shorts);
    t.Countdown(false);
    t.Block(Program(3));
    t.Gap();
    CopyRun run(t);
    EXPECT_EQ(run.ReadFirst(), c.found) << c.label;
    if (c.found) {
      EXPECT_EQ(run.First().value[0], 0x89) << c.label;
    }
  }
}

// The search returns at the end of the leader and nothing here reads the 0x89 after it, so the
// second search has to pass over that byte to the next leader. Row 6 both times shows that the
// second block does not push the cursor further down.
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
  // The key arrives only at this simulated time, so the check on `now` at the end proves that the
  // first search really waited for it instead of giving up at once.
  run.sim.KeyAt(2 * pc::kTimerInputClock, {pc::kScanEsc, 0x1B, true});
  // Two flags, because the two calls must end differently: the first returns with PulseLost set,
  // the second never returns to the lambda.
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

// The sizes next to 192 on both sides show that the length is matched exactly, and 400 that a
// longer block is not taken for a header by its first 192 bytes.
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
    if (!header) continue;
    // The buffer keeps the countdown in front of the data: 0x89 at index 0 down to 0x81 at index
    // 8, then the 192 bytes from index 9.
    const auto& h = run.r.decoder.HeaderBuffer;
    EXPECT_EQ(h[0], 0x89) << size;
    EXPECT_EQ(h[8], 0x81) << size;
    EXPECT_TRUE(std::equal(h.begin() + 9, h.end(), block.begin())) << size;
  }
}

// --- Passes ---------------------------------------------------------------------------------

struct PassRun : DecoderRun {
  // The error panel and the status lines share rows but not columns: row 14 shows the READING line
  // from column 1 and the COMP counter from column 29.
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
      // When the signal was lost during the READ pass there is no repeat to check, and asking for
      // another pulse would stop the load before the body returned.
      if (!r.pulses.PulseLost) reader::CheckPass(r);
    });
  }
  // The checksum byte is stored behind the data, so a block of 20 bytes gives 21 here.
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
    // Every pair stays a valid bit, so nothing but the parity fails. 0x41 goes out as 0x40 with
    // the parity 1 of 0x41: two ones in all, an even number, and the byte reads as unsure without
    // adding a read error.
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
  // The inverted byte is later sent with a parity of its own, so the reader sees a sure byte that
  // disagrees, not a doubtful one.
  for (auto i : differing) repeat[i] ^= 0xFF;
  Tape t = C64Tape();
  t.Leader(300);
  t.Countdown(false);
  Copy(t, data, Checksum(data), firstBadParity);
  t.Gap();
  t.Countdown(true);
  if (repeatCutAfter) {
    for (std::size_t i = 0; i < *repeatCutAfter; ++i) t.Byte(repeat[i]);
    // The ten shorts behind the pauses are far too few for a leader, so nothing after the cut can
    // pass for another block.
    t.Pause();
    t.Pause();
    t.Leader(10);
  } else {
    // The repeat carries the checksum of the true data even when its own bytes differ, which is
    // what lets the checksum decide between the copies.
    Copy(t, repeat, Checksum(data), badParity);
    t.Trailer();
  }
  return t;
}

// Status 0 is a load without errors, 1 one with errors, 2 a repeat that broke off without a
// difference so far, and 3 a first copy that broke off. In the cut repeats eight bytes arrive and
// the differing ones have indexes 1 to 4, so all of them are compared before the signal stops. A
// difference outweighs the cut: those cases give 1, not 2.
TEST(Passes, LoadStatusFollowsTheCopies) {
  const std::vector<std::uint8_t> data = Program(20);
  struct Case {
    const char* label;
    Tape tape;
    int status;
    int compareErrors;
    // Only a signal that stops in the first copy ends the load inside the body. With the repeat
    // cut, the CHECK pass still returns by itself.
    bool completes = true;  // false: the end of the signal stops the load inside the pass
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
       1, 3},
      {"the signal stops in the repeat of a whole first copy", TwoCopies(data, {}, 8), 2, 0},
      {"the signal stops in the repeat after four differing bytes",
       TwoCopies(data, {1, 2, 3, 4}, 8), 1, 4},
      {"the signal stops in the first copy", std::move(firstCut), 3, 0, false},
  };
  for (const Case& c : cases) {
    PassRun run(c.tape);
    // A load the signal ends inside is stopped there, and judged as it stands.
    EXPECT_EQ(run.ReadBlock(), c.completes) << c.label;
    EXPECT_EQ(run.r.decoder.LoadStatus, c.status) << c.label;
    EXPECT_EQ(run.r.decoder.CompareErrors, c.compareErrors) << c.label;
    // Ten characters are compared, which leaves room for a count of one digit.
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
  // The expected bytes include the checksum, as it is stored like any other byte of the block.
  std::vector<std::uint8_t> whole = data;
  whole.push_back(checksum);
  struct Case {
    const char* label;
    std::vector<std::size_t> firstBadParity;  // bytes of the first copy read unsure
    std::vector<std::size_t> repeatInverted;  // sure bytes of the repeat that differ
    std::vector<std::size_t> repeatBadParity;
    std::vector<std::uint8_t> stored;
  };
  // In the last case both copies deliver byte 7 with bit 0 flipped. The true value can then come
  // only from the checksum, and the load is not called clean although the stored bytes are right.
  const std::vector<Case> cases = {
      {"an unsure byte, then a sure repeat", {4, 11}, {}, {}, whole},
      {"two sure bytes that differ: the checksum chooses", {}, {4}, {}, whole},
      {"an unsure byte in both copies is worked out from the checksum", {7}, {}, {7}, whole},
  };
  for (const Case& c : cases) {
    PassRun run(
        TwoCopies(data, c.repeatInverted, std::nullopt, c.repeatBadParity, c.firstBadParity));
    ASSERT_TRUE(run.ReadBlock()) << c.label;
    EXPECT_EQ(run.Stored(), c.stored) << c.label;
    // Clean only when every byte was sure in a copy and no two sure bytes disagreed.
    const bool clean = c.repeatInverted.empty() && c.repeatBadParity.empty();
    EXPECT_EQ(run.r.decoder.LoadStatus, clean ? 0 : 1) << c.label;
  }
}

TEST(Passes, ErrorDisplayAndCounters) {
  // First copy: byte 3's bit 0 reads uncertain and its parity fails, so it is repaired; the
  // repeat differs in byte 6.
  const std::vector<std::uint8_t> data = {0x10, 0x20, 0x30, 0x41, 0x50, 0x60, 0x70, 0x80};
  std::vector<std::uint8_t> repeat = data;
  // The repeat's 0x71 goes out with a matching parity, so two sure bytes disagree. That counts as
  // a COMP error, and the checksum, made from the first copy's data, keeps 0x70.
  repeat[6] = 0x71;
  Tape t = C64Tape();
  t.Leader(300);
  t.Countdown(false);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 3) {
      t.Byte(data[i]);
      continue;
    }
    // The byte's marker, then medium-medium for bit 0. Read as 0 it makes 0x40, and with the
    // parity 1 of 0x41 the ones are even, so the bit is inverted back to 0x41. This one pair
    // accounts for both the READ and the CHKSUM count.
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
  // The count is 8, without the checksum that is stored as a ninth byte. The blank after it is
  // part of the check, as it rules out a second digit. \xFA is the raised dot of code page 437.
  EXPECT_EQ(run.At(1, s + 1, 13), "READING\xFA\xFA\xFA 8 ");
  EXPECT_EQ(run.At(1, s + 2, 13), "CHECKING\xFA\xFA 8 ");
  EXPECT_EQ(run.r.console.StatusRow, s + 3);
  EXPECT_EQ(run.r.decoder.LoadStatus, 1);
}

// A byte that falls apart in the middle must cost its own place and no more. The reader shows the
// new start as !S beside the READ counter, and as the repeat has the byte whole, the load still
// counts as free of errors.
TEST(Passes, AByteLostToAResynchronisationIsTakenFromTheRepeat) {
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
    // One bit, the stray marker and these seven make nine pairs, as many as the eight bits and
    // parity of a whole byte.
    for (int k = 0; k < 7; ++k) t.Bit(false);
  }
  t.Byte(Checksum(data));
  t.EndMarker();
  t.Gap();
  t.Countdown(true);
  t.Block(data);
  t.Trailer();
  PassRun run(t);
  // A filler that does not occur in the data, so a place the passes never wrote would show up in
  // the comparison.
  std::fill(run.r.decoder.DataBuffer.begin(), run.r.decoder.DataBuffer.end(), 0xEE);
  ASSERT_TRUE(run.ReadBlock());
  // Byte 2 is lost; what follows it keeps its place, and the repeat gives the byte.
  std::vector<std::uint8_t> whole = data;
  whole.push_back(Checksum(data));
  EXPECT_EQ(run.Stored(), whole);
  EXPECT_EQ(run.At(29, PassRun::kErrorRow + 2, 4), "READ");
  EXPECT_EQ(run.At(33, PassRun::kErrorRow + 2, 2), "!S");
  EXPECT_EQ(run.r.decoder.LoadStatus, 0);
}

TEST(Passes, StoringStopsAtTheEndOfTheDataBuffer) {
  // The largest block that fits holds 65533 bytes and its checksum; one more byte is dropped.
  for (std::size_t size : {reader::kDataBufferSize - 1, reader::kDataBufferSize}) {
    // Both sizes end with ReadIndex at the buffer's size. In the first the checksum takes the last
    // place; in the second the data fills the buffer and the checksum is the byte dropped, which
    // shows as one read error, status 1 and BUFFER FULL.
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
  // Two countdown bytes and some shorts are all that follows the leader. That is enough for the
  // pass to return, and the first byte shows that the speed found really decodes.
  t.Byte(0x89);
  t.Byte(0x88);
  t.Leader(100);
  CopyRun run(t, 0);
  run.r.settings.AutoCalibrate = true;
  EXPECT_TRUE(run.ReadFirst());
  EXPECT_EQ(run.r.settings.speed, 61);
  EXPECT_EQ(run.First().value[0], 0x89);
}

TEST(CalibrateSpeed, ASignalWithoutASteadyLeaderRunsIntoTheEndOfTheFile) {
  // Neighbours never share a class, whatever the width; the width wraps round on the way.
  Tape t = C64Tape();
  // Makes 80000 pulses in strict alternation, so no two in a row can be taken for a leader.
  for (int i = 0; i < 40000; ++i) {
    t.Short();
    t.Pulse(200);
  }
  DecoderRun run(t, 0);
  EXPECT_FALSE(run.Completes([&] { (void)reader::CalibrateSpeed(run.r); }));
  // Shows that the run was ended by the file running out, not by a speed being accepted.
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
    // PassRun always starts with kSpeed, so the speed of the case has to be set before the first
    // search. A 0 goes together with AutoCalibrate, and the speed is then found on the header's
    // leader and kept for the program.
    PassRun run(t);
    run.r.settings.speed = c.speed;
    run.r.settings.AutoCalibrate = c.speed == 0;
    bool header = false;
    EXPECT_TRUE(run.Completes([&] {
      reader::FindBlock(run.r);
      header = reader::ReadHeaderBlock(run.r);
      // The second search starts after the header block and goes on to the leader of the program;
      // the two passes then read its two copies in tape order.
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
    // 301 bytes are stored, the 300 of the program and the checksum, while the status lines below
    // count 300.
    EXPECT_EQ(run.Stored(), expected) << c.label;
    EXPECT_EQ(d.LoadStatus, 0) << c.label;
    EXPECT_EQ(d.ReadErrors + d.ChecksumErrors + d.CompareErrors, 0) << c.label;
    EXPECT_EQ(run.At(1, PassRun::kStatusRow + 1, 14), "READING\xFA\xFA\xFA 300") << c.label;
    EXPECT_EQ(run.At(1, PassRun::kStatusRow + 2, 14), "CHECKING\xFA\xFA 300") << c.label;
  }
}

}  // namespace

namespace {

// The passes report to whatever display the reader is given; with this one the screen stays
// untouched, and what was reported can be looked at.
struct RecordingDisplay final : reader::LoadDisplay {
  // Holds the calls in the order they came. Byte counts and addresses are left out, so the exact
  // comparison in the test does not depend on how often the passes report them.
  std::vector<std::string> events;
  void LeaderPassed() override { events.push_back("leader"); }
  void PassBegun(reader::PassKind kind) override {
    events.push_back(kind == reader::PassKind::Check ? "check" : "read");
  }
  void BytesCounted(std::uint32_t) override {}
  void ErrorCounted(int kind) override { events.push_back("error " + std::to_string(kind)); }
  void Resynchronised() override { events.push_back("resynchronised"); }
  void BufferFull() override { events.push_back("full"); }
  void AddressesRead(std::uint16_t, std::uint16_t) override {}
  void PassEnded(reader::PassKind kind, bool) override {
    events.push_back(kind == reader::PassKind::Check ? "check ended" : "read ended");
  }
};

TEST(Passes, ReportToTheDisplayTheyAreGivenAndLeaveTheScreenAlone) {
  const std::vector<std::uint8_t> data = Program(30);
  Tape t = C64Tape();
  t.Leader(300);
  t.Countdown(false);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 5) {
      t.Byte(data[i]);
      continue;
    }
    t.Long();
    t.Medium();
    // Bit 0 of this byte is a one in the generated data. The uncertain pair reads as 0, so the
    // parity fails too and both errors are reported; with a zero there the parity would hold and
    // "error 2" would be missing.
    Pairs(t, {{kM, kM}});  // an uncertain first bit
    for (int bit = 1; bit < 8; ++bit) t.Bit(((data[i] >> bit) & 1) != 0);
    t.Bit(common::ParityBit(data[i]));
  }
  t.Byte(Checksum(data));
  t.EndMarker();
  t.Gap();
  t.Countdown(true);
  t.Block(data);
  t.Trailer();
  PassRun run(t);
  RecordingDisplay display;
  // Set before the block is read, so that the leader, the first event, is caught as well.
  run.r.display = &display;
  ASSERT_TRUE(run.ReadBlock());
  std::vector<std::uint8_t> whole = data;
  whole.push_back(Checksum(data));
  EXPECT_EQ(run.Stored(), whole);
  // The errors of the first copy do not spoil the verdict, because the repeat supplies the byte
  // sure. That is also why no error stands between "check" and "check ended".
  EXPECT_EQ(run.r.decoder.LoadStatus, reader::kStatusNoErrors);
  EXPECT_TRUE(run.r.decoder.verdict.checksumOk);
  // A read error, and the parity error the uncertain bit causes.
  EXPECT_EQ(display.events, (std::vector<std::string>{"leader", "read", "error 1", "error 2",
                                                      "read ended", "check", "check ended"}));
  // The constructor left a blank screen of 25 rows of 80 columns, so any character written by the
  // passes would show here.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(run.At(1, row, 80), std::string(80, ' ')) << row;
}

}  // namespace
