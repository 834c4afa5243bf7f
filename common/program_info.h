// What both programs answer to the two requests every command-line tool is expected to know:
// help and the version. The version lives here alone.
#pragma once

#include <string_view>

namespace common {

inline constexpr std::string_view kVersion = "1.0";

// `param` upper-cased, as the command lines compare every parameter: the DOS spellings and "-h",
// as the only parameter. "--help" and "--version" are long options (common/options.h), taken
// anywhere on the command line.
inline bool IsHelpRequest(std::string_view param) {
  return param == "/?" || param == "-?" || param == "/H" || param == "-H";
}

}  // namespace common
