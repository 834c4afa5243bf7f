// What both programs answer to the two requests every command-line tool is expected to know:
// help and the version. The version lives here alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace common {

inline constexpr std::string_view kVersion = "1.0";

// `param` upper-cased, as the command lines compare every parameter. The DOS spellings and the
// Linux ones; "-H" covers "-h".
inline bool IsHelpRequest(std::string_view param) {
  return param == "/?" || param == "-?" || param == "/H" || param == "-H" || param == "--HELP";
}

inline bool IsVersionRequest(std::string_view param) {
  return param == "--VERSION";
}

// A command line that asks only for help or the version: the run prints and ends.
inline bool OnlyPrints(const std::vector<std::string>& params) {
  if (params.size() != 1) return false;
  const std::string param = UpperCase(params[0]);
  return IsHelpRequest(param) || IsVersionRequest(param);
}

}  // namespace common
