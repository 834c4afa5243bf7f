// Fuzzes the one number parser every answer goes through. Besides not crashing, a number it
// accepts must come back unchanged from its own decimal and hexadecimal spellings, and blanks in
// front must not change the verdict.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"

namespace {

std::string Hex(std::int64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
  do {
    out.insert(out.begin(), kDigits[magnitude % 16]);
    magnitude /= 16;
  } while (magnitude != 0);
  return (value < 0 ? "-$" : "$") + out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = common::ParseNumber(text);
  if (common::ParseNumber("  " + std::string(text)) != value) std::abort();
  if (!value) return 0;
  if (common::ParseNumber(std::to_string(*value)) != value) std::abort();
  if (common::ParseNumber(Hex(*value)) != value) std::abort();
  // Whatever follows a number makes it invalid, unless it is another digit.
  if (common::ParseNumber(std::string(text) + "x")) std::abort();
  return 0;
}
