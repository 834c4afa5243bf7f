// How often a text stands in another: the screens and transcripts the tests look at repeat their
// lines, and a count tells a line shown once from one shown again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// The places `what` stands in `text`, overlapping ones counted too.
inline std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace test_support
