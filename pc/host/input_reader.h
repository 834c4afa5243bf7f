// One buffered reader over the input descriptor, shared by key decoding and line reading, so a
// byte read ahead for one of them is still there for the other.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pc::host {

class InputReader {
 public:
  explicit InputReader(int fd) : fd_(fd) {}

  // Waits up to `timeoutMs` (0: not at all) for input and reads what is there. False when nothing
  // came: time-out, a signal, or the end of input.
  bool Fill(int timeoutMs);
  bool HasByte() const { return next_ < buffer_.size(); }
  std::uint8_t TakeByte();
  std::optional<std::uint8_t> PeekByte() const;
  // The input has ended (or cannot be read): nothing more will come once the buffer is empty.
  bool AtEnd() const { return ended_ && !HasByte(); }

 private:
  int fd_;
  std::string buffer_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace pc::host
