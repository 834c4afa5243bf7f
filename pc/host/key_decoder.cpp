#include "pc/host/key_decoder.h"

#include <array>

#include "pc/ports.h"

namespace pc::host {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
// A CSI longer than this is no key report; it is dropped rather than collected without end.
constexpr std::size_t kMaxSequence = 16;

// Scan codes of a US keyboard for 20h..7Eh, shifted characters on their unshifted key. Plus and
// minus are the keypad's: the calibration screen steers with keypad plus and minus, and a terminal
// user has no other way to type them.
constexpr std::array<std::uint8_t, 0x5F> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x4E, 0x33, 0x4A, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

std::optional<PcKey> ArrowKey(std::uint8_t final) {
  switch (final) {
    case 'A':
      return PcKey{kScanUp, 0};
    case 'B':
      return PcKey{kScanDown, 0};
    case 'C':
      return PcKey{kScanRight, 0};
    case 'D':
      return PcKey{kScanLeft, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<PcKey> KeyForByte(std::uint8_t byte) {
  if (byte >= 0x20 && byte <= 0x7E) return PcKey{kPrintableScan[byte - 0x20], byte};
  switch (byte) {
    case kCr:
    case kLf:
      return PcKey{kScanEnter, kCr};
    case 0x08:
    case 0x7F:
      return PcKey{kScanBackspace, 0x08};
    case 0x09:
      return PcKey{0x0F, 0x09};
    case kEsc:
      return PcKey{kScanEsc, kEsc};
    default:
      break;
  }
  if (byte >= 0x01 && byte <= 0x1A) {
    // Ctrl plus a letter: the letter's key with the control code, as the BIOS gives it.
    return PcKey{kPrintableScan['a' + byte - 1 - 0x20], byte};
  }
  return std::nullopt;
}

void KeyDecoder::Ground(std::uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::Esc;
    return;
  }
  if (byte >= 0xC0 && byte <= 0xF7) {
    // A UTF-8 character has no PC key here; its bytes are dropped together.
    utf8Remaining_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    state_ = State::Utf8;
    return;
  }
  if (byte == kLf && afterCr_) {
    afterCr_ = false;
    return;
  }
  afterCr_ = byte == kCr;
  if (auto key = KeyForByte(byte)) keys_.push_back(*key);
}

void KeyDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::Ground:
      Ground(byte);
      return;
    case State::Esc:
      afterCr_ = false;
      if (byte == '[') {
        state_ = State::Csi;
        sequenceLength_ = 0;
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else {
        // Esc then another key, typed faster than the Esc wait: two keys.
        keys_.push_back({kScanEsc, kEsc});
        state_ = State::Ground;
        Ground(byte);
      }
      return;
    case State::Csi:
      if (byte >= 0x40 && byte <= 0x7E) {
        // Arrows carry modifier parameters with Shift or Ctrl held; they are still arrows.
        if (auto key = ArrowKey(byte)) keys_.push_back(*key);
        state_ = State::Ground;
      } else if (byte < 0x20 || byte > 0x7E || ++sequenceLength_ > kMaxSequence) {
        // Not a key report after all: drop what was collected and take the byte as it is.
        state_ = State::Ground;
        Ground(byte);
      }
      return;
    case State::Ss3:
      state_ = State::Ground;
      if (auto key = ArrowKey(byte)) {
        keys_.push_back(*key);
      } else if (byte == 'k') {
        keys_.push_back({kScanKeypadPlus, '+'});
      } else if (byte == 'm') {
        keys_.push_back({kScanKeypadMinus, '-'});
      } else if (byte == 'M') {
        keys_.push_back({kScanEnter, kCr});
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;
        Ground(byte);
      } else if (--utf8Remaining_ == 0) {
        state_ = State::Ground;
      }
      return;
  }
}

void KeyDecoder::Flush() {
  if (state_ == State::Esc) keys_.push_back({kScanEsc, kEsc});
  state_ = State::Ground;
}

std::optional<PcKey> KeyDecoder::NextKey() {
  if (keys_.empty()) return std::nullopt;
  PcKey key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace pc::host
