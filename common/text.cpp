#include "common/text.h"

namespace common {

std::optional<std::int32_t> ParseNumber(std::string_view) { return std::nullopt; }
std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}
bool IsYes(std::string_view answer) { return !answer.empty() && (answer[0] == 'Y' || answer[0] == 'y'); }
std::string LimitText(std::string_view text) { return std::string(text.substr(0, kMaxText)); }

}  // namespace common
