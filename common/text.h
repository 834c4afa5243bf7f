// Conventions both programs share: the one number parser, upper-casing, the yes/no rule, the
// length of texts and the code page 437 characters the screens use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::size_t kMaxText = 255;

inline constexpr char kFiller = '\xFA';           // 250, pads labels
inline constexpr char kFrameVertical = '\xB3';    // 179
inline constexpr char kFrameHorizontal = '\xC4';  // 196
inline constexpr char kFrameCross = '\xC5';       // 197

// Leading blanks, an optional sign, then decimal digits or "$" and hexadecimal digits, and nothing
// after them. Anything else (an empty text included) is invalid. Values outside 32 bits are
// invalid too.
std::optional<std::int32_t> ParseNumber(std::string_view text);

// Upper-cases the letters a to z only; every other byte stays.
std::string UpperCase(std::string_view text);

// Yes when the first character is Y or y; anything else, an empty answer included, is no.
bool IsYes(std::string_view answer);

// The Commodore's shifted space, which disk tools (and P00 and T64 files written by some) pad names
// with where the tape format pads with blanks.
inline constexpr char kShiftedSpace = '\xA0';

// A Commodore name whose padding may be shifted spaces, padded with blanks instead: the trailing
// run of shifted spaces and blanks becomes blanks; a shifted space inside the name stays.
std::string BlankPadding(std::string_view name);

// At most kMaxText characters.
std::string LimitText(std::string_view text);

}  // namespace common
