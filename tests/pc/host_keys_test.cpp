/*
 * Feeds raw terminal bytes to a KeyDecoder and compares the keys that come out, each a scan code
 * with its character. The table test runs its cases through Decode, which hands over the bytes,
 * flushes if the case asks for it and then drains the keys. A second test drives the decoder by
 * hand to watch when it is still in the middle of a sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host/key_decoder.h"
#include "pc/ports.h"

namespace pc::host {
namespace {

struct KeyCase {
  const char* label;
  std::string bytes;
  bool flush;  // the Esc wait ran out (or the input ended) after the bytes
  std::vector<PcKey> keys;
};

// A fresh decoder for each case keeps a half-read sequence from leaking into the next. Draining
// until NextKey is empty makes a surplus key fail the comparison too.
std::vector<PcKey> Decode(const KeyCase& c) {
  KeyDecoder decoder;
  std::vector<PcKey> keys;
  for (char b : c.bytes) decoder.Feed(static_cast<std::uint8_t>(b));
  if (c.flush) decoder.Flush();
  while (auto key = decoder.NextKey()) keys.push_back(*key);
  return keys;
}

TEST(HostKeyDecoder, TerminalBytesBecomePcKeys) {
  const PcKey esc{kScanEsc, 0x1B}, enter{kScanEnter, 0x0D}, backspace{kScanBackspace, 0x08};
  const PcKey up{kScanUp, 0}, down{kScanDown, 0}, left{kScanLeft, 0}, right{kScanRight, 0};
  const PcKey plus{kScanKeypadPlus, '+'}, minus{kScanKeypadMinus, '-'};
  // Where a sequence is swallowed, the letter after it shows where swallowing stopped: had
  // "\x1b[15~x" been given up early, 5 or ~ would appear before x.
  const std::vector<KeyCase> cases = {
      {"lone Esc after the wait", "\x1b", true, {esc}},
      {"lone Esc still waiting", "\x1b", false, {}},
      {"two Esc presses", "\x1b\x1b", true, {esc, esc}},
      {"Esc then a key typed fast", "\x1by", false, {esc, {0x15, 'y'}}},
      {"CR", "\r", false, {enter}},
      {"LF", "\n", false, {enter}},
      {"CR LF is one Enter", "\r\n", false, {enter}},
      {"two line ends", "\n\n", false, {enter, enter}},
      {"DEL", "\x7f", false, {backspace}},
      {"BS", "\x08", false, {backspace}},
      {"space", " ", false, {{kScanSpace, ' '}}},
      {"letters and digits", "aY1", false, {{0x1E, 'a'}, {0x15, 'Y'}, {0x02, '1'}}},
      {"shifted symbol on its key", "?", false, {{0x35, '?'}}},
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", false, {up, down, right, left}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", false, {up, down, right, left}},
      {"arrow with a modifier", "\x1b[1;5A", false, {up}},
      {"keypad plus and minus", "\x1bOk\x1bOm", false, {plus, minus}},
      {"plain plus and minus", "+-", false, {plus, minus}},
      {"unknown CSI swallowed whole", "\x1b[15~x", false, {{0x2D, 'x'}}},
      {"unknown SS3 swallowed", "\x1bOPx", false, {{0x2D, 'x'}}},
      {"sequence cut short is dropped", "\x1b[1;", true, {}},
      {"UTF-8 character has no key",
       "\xc3\xa9"
       "a",
       false,
       {{0x1E, 'a'}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c), c.keys) << c.label;
}

TEST(HostKeyDecoder, PendingUntilTheSequenceEnds) {
  KeyDecoder decoder;
  decoder.Feed(0x1B);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed('[');
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed('B');
  // Pending speaks of an unfinished sequence, not of waiting keys: it is already false here,
  // though the arrow has not been fetched yet.
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(decoder.NextKey(), (PcKey{kScanDown, 0}));
}

}  // namespace
}  // namespace pc::host
