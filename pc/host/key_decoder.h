// Terminal input bytes to PC keys. A terminal sends a byte per plain key and an escape sequence
// per cursor or keypad key (ESC [ A or ESC O A for the up arrow, ESC O k for keypad plus); a lone
// ESC byte is the Esc key only once no byte follows it for a short while, which the caller
// decides and tells with Flush().
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace pc::host {

struct PcKey {
  std::uint8_t scanCode;
  std::uint8_t ascii;
  bool operator==(const PcKey&) const = default;
};

// How long a lone ESC waits for the rest of a sequence, in milliseconds.
inline constexpr int kEscWaitMs = 50;

class KeyDecoder {
 public:
  void Feed(std::uint8_t byte);
  // No byte came for the Esc wait, or the input ended: a pending lone ESC becomes Esc; a sequence
  // cut short is dropped.
  void Flush();
  // Inside an escape or UTF-8 sequence, so more bytes (or a Flush) are needed.
  bool Pending() const { return state_ != State::Ground; }
  bool HasKey() const { return !keys_.empty(); }
  std::optional<PcKey> NextKey();
  // The last byte fed ended a key with CR, so a LF right after it belongs to the same line end.
  bool AfterCr() const { return afterCr_; }
  // The line end is dealt with elsewhere (a line read took it).
  void ForgetLineEnd() { afterCr_ = false; }

 private:
  enum class State { Ground, Esc, Csi, Ss3, Utf8 };
  void Ground(std::uint8_t byte);

  State state_ = State::Ground;
  std::size_t sequenceLength_ = 0;
  int utf8Remaining_ = 0;
  bool afterCr_ = false;
  std::deque<PcKey> keys_;
};

// The key a single byte stands for (printable ASCII, CR, LF, BS, DEL, Tab, control letters), with
// the scan code of a US keyboard; nothing for bytes that are no key on their own.
std::optional<PcKey> KeyForByte(std::uint8_t byte);

}  // namespace pc::host
