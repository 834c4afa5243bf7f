/*
 * Gathers descriptor input in a string that Fill extends at the back and TakeByte consumes by
 * moving an index.
 */
#include "pc/host/input_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pc::host {

bool InputReader::Fill(int timeoutMs) {
  if (ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs);
  if (ready <= 0) return false;
  // Resets only once all bytes are taken; otherwise the new chunk goes behind the unread ones.
  if (next_ == buffer_.size()) {
    buffer_.clear();
    next_ = 0;
  }
  char chunk[4096];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  // Zero bytes read or a lasting error ends input for good: later calls return before polling.
  ended_ = true;
  return false;
}

// Call only while HasByte() is true.
std::uint8_t InputReader::TakeByte() {
  return static_cast<std::uint8_t>(buffer_[next_++]);
}

std::optional<std::uint8_t> InputReader::PeekByte() const {
  if (!HasByte()) return std::nullopt;
  return static_cast<std::uint8_t>(buffer_[next_]);
}

}  // namespace pc::host
