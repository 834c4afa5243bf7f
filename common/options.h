// The long options both programs take beside their positional command lines: `--name VALUE`,
// `--name=VALUE` and `--flag`, anywhere on the command line. They are taken out first, so that
// every other word (the single-dash options above all: "-ot", "-iw", "-a", "-m") keeps its place
// among the positional parameters, and `--` alone makes every word after it positional.
//
// Each program keeps one table of its options, a row each; the parser, the help and the check of
// a command line that only prints all read that table, so an option is added in one place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr int kNoOption = -1;

struct OptionRow {
  int id;                 // the program's own number for it, 0 or more
  const char* name;       // without the dashes
  const char* valueName;  // the value's name in the help; nullptr for an option without one
  const char* help;       // the help's text
  // An option whose feature this build does not have yet: not accepted, not in the help.
  bool offered = true;
  int excludes = kNoOption;  // the id of an option that says the opposite
};

struct GivenOption {
  int id = 0;
  std::string value;
};

struct SplitCommandLine {
  std::vector<std::string> positional;  // in their order, the long options taken out
  std::vector<GivenOption> options;     // in the order given
  // --help and --version, which every program takes besides its table's options.
  bool help = false;
  bool version = false;
  // Why the command line cannot be used ("unknown option --colour", two options that exclude
  // each other); empty when it can.
  std::string error;
};

SplitCommandLine SplitOptions(std::span<const OptionRow> table,
                              const std::vector<std::string>& words);

// The help's lines for the offered options and --help and --version, aligned:
// "  --name NAME   the tape name".
std::vector<std::string> OptionHelpLines(std::span<const OptionRow> table);

// A number as an option's value: decimal, or "$" and hexadecimal digits, within [low, high].
std::optional<long> OptionNumber(std::string_view value, long low, long high);

}  // namespace common
