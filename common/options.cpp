/*
 * Splits command-line words into positional words and long options, formats the help lines and
 * reads numeric option values. SplitOptions builds a getopt_long table from the offered rows, then
 * hands it one option at a time, and checks exclusions once every word has been taken. The first
 * error ends the split, so the result then holds just what came before it. getopt_long keeps its
 * state in globals (optind, opterr, optopt, optarg), so calls to SplitOptions must not overlap
 * between threads.
 */
#include "common/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>

#include "common/text.h"

namespace common {

namespace {

constexpr std::string_view kEndOfOptions = "--";
// getopt_long's answers besides an option's own value.
constexpr int kUnknownOrValueRefused = '?';
constexpr int kValueMissing = ':';
// Where the option's own id would not be a valid answer to tell it by: ids are table indices
// shifted past every character getopt_long can give.
constexpr int kFirstOptionCode = 0x100;
// Both codes must stay below kFirstOptionCode and differ from '?' and ':', or the answers could
// not be told apart.
constexpr int kHelpCode = 1;
constexpr int kVersionCode = 2;

// These rows feed the help text alone; SplitOptions adds the same two names to its own table, so a
// change is needed in both places.
const OptionRow kEveryProgramsOptions[] = {
    {kNoOption, "help", nullptr, "this text"},
    {kNoOption, "version", nullptr, "the program's version"},
};

const OptionRow* RowWithId(std::span<const OptionRow> table, int id) {
  for (const OptionRow& row : table) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// A bare "--" is too short to count, and "-a" lacks the second dash.
bool IsLongOption(std::string_view word) {
  return word.size() > kEndOfOptions.size() && word.substr(0, 2) == kEndOfOptions;
}

// The option's name as typed, without a value given with "=".
std::string TypedName(std::string_view word) {
  return std::string(word.substr(0, word.find('=')));
}

}  // namespace

SplitCommandLine SplitOptions(std::span<const OptionRow> table,
                              const std::vector<std::string>& words) {
  std::vector<option> longOptions;
  // Maps an answer back to its table row, since rows not offered leave gaps: with row 1 of 0..2
  // withheld, rowOf is {0, 2}, and code 0x101 leads to row 2.
  std::vector<std::size_t> rowOf;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].offered) continue;
    longOptions.push_back({table[i].name,
                           table[i].valueName != nullptr ? required_argument : no_argument, nullptr,
                           kFirstOptionCode + static_cast<int>(rowOf.size())});
    rowOf.push_back(i);
  }
  longOptions.push_back({"help", no_argument, nullptr, kHelpCode});
  longOptions.push_back({"version", no_argument, nullptr, kVersionCode});
  longOptions.push_back({nullptr, 0, nullptr, 0});

  SplitCommandLine split;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string& word = words[w];
    // A "--" that directly follows an option needing a value never gets here: it was taken as that
    // value.
    if (word == kEndOfOptions) {
      split.positional.insert(split.positional.end(), words.begin() + static_cast<long>(w) + 1,
                              words.end());
      break;
    }
    if (!IsLongOption(word)) {
      split.positional.push_back(word);
      continue;
    }
    // getopt_long judges the one option (its spelling, an abbreviation, "=", a value in the next
    // word) on a command line of its own: the words around it are not its business.
    std::string program = "program";
    // Copies, because getopt_long wants writable char pointers.
    std::string option = word;
    std::string next = w + 1 < words.size() ? words[w + 1] : std::string();
    const int argc = w + 1 < words.size() ? 3 : 2;
    std::array<char*, 4> argv = {program.data(), option.data(), next.data(), nullptr};
    argv[static_cast<std::size_t>(argc)] = nullptr;
    optind = 0;  // glibc: start afresh
    opterr = 0;
    int index = -1;
    const int code = getopt_long(argc, argv.data(), "+:", longOptions.data(), &index);
    if (code == kValueMissing) {
      split.error = TypedName(word) + " needs a value";
    } else if (code == kUnknownOrValueRefused) {
      // glibc leaves optopt at 0 for an unknown or ambiguous name, and sets it to the option's
      // code when "=" gave a value to a flag.
      split.error =
          optopt != 0 ? TypedName(word) + " takes no value" : "unknown option " + TypedName(word);
    } else if (code == kHelpCode || code == kVersionCode) {
      (code == kHelpCode ? split.help : split.version) = true;
      continue;
    } else if (code >= kFirstOptionCode) {
      const OptionRow& row = table[rowOf[static_cast<std::size_t>(code - kFirstOptionCode)]];
      split.options.push_back({row.id, optarg != nullptr ? std::string(optarg) : std::string()});
      // optind is 2 after "--name=x" or a flag, and 3 once the following word was consumed.
      if (optind == 3) ++w;  // the next word was its value
      continue;
    } else {
      split.error = "unknown option " + TypedName(word);
    }
    return split;
  }
  // Looking at every given option makes an exclusion work in either order, even if just one of the
  // two rows declares it.
  for (const GivenOption& given : split.options) {
    const OptionRow* row = RowWithId(table, given.id);
    if (row == nullptr || row->excludes == kNoOption) continue;
    for (const GivenOption& other : split.options) {
      if (other.id != row->excludes) continue;
      split.error = std::string("--") + row->name + " and --" + RowWithId(table, other.id)->name +
                    " exclude each other";
      return split;
    }
  }
  return split;
}

std::vector<std::string> OptionHelpLines(std::span<const OptionRow> table) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  std::vector<const OptionRow*> shown;
  for (const OptionRow& row : table) shown.push_back(&row);
  for (const OptionRow& row : kEveryProgramsOptions) shown.push_back(&row);
  for (const OptionRow* each : shown) {
    const OptionRow& row = *each;
    if (!row.offered) continue;
    std::string left = std::string("  --") + row.name;
    if (row.valueName != nullptr) left += std::string(" ") + row.valueName;
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), row.help);
  }
  std::vector<std::string> lines;
  for (auto& [left, help] : rows) {
    // Pads to the longest left part plus two blanks; width is the maximum, so nothing is cut.
    left.resize(width + 2, ' ');
    lines.push_back(left + help);
  }
  return lines;
}

std::optional<long> OptionNumber(std::string_view value, long low, long high) {
  const std::optional<std::int32_t> number = ParseNumber(value);
  // Both bounds are inclusive.
  if (!number || *number < low || *number > high) return std::nullopt;
  return *number;
}

}  // namespace common
