/*
 * Parses and normalises short texts byte by byte, without the locale; the functions are
 * independent and keep no state.
 */
#include "common/text.h"

#include <limits>

namespace common {

std::optional<std::int32_t> ParseNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // The sign comes before the "$": "-$10" is -16, while "$-10" is invalid.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return std::nullopt;  // no digits at all
  // The magnitude may reach 2^31 only for a negative number.
  const std::int64_t limit =
      std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Testing after each digit keeps value small enough that the next multiplication cannot
    // overflow 64 bits, however long the text. "2147483648" fails here, but passes with a minus
    // sign.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsYes(std::string_view answer) {
  return !answer.empty() && (answer[0] == 'Y' || answer[0] == 'y');
}

std::string BlankPadding(std::string_view name) {
  std::string out(name);
  // Walking from the back stops at the first other character, so shifted spaces inside the name
  // survive and the length stays the same.
  for (auto c = out.rbegin(); c != out.rend() && (*c == ' ' || *c == kShiftedSpace); ++c) *c = ' ';
  return out;
}

std::string LimitText(std::string_view text) {
  return std::string(text.substr(0, kMaxText));
}

}  // namespace common
