// tapeout's long options: one row each in the table below, read into WriterOptions before the
// positional command line, and checked against it before anything is asked.
#include "common/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "common/console.h"
#include "common/program_info.h"
#include "common/text.h"
#include "writer/writer.h"

namespace writer {

namespace {

// Ties a row of kOptions to its case in ReadWriterOptions. A new option needs an id, a row and a
// case; without the case, the default branch drops it silently.
enum OptionId {
  kOptName,
  kOptMachine,
  kOptType,
  kOptStart,
  kOptEntry,
  kOptList,
  kOptAppend,
  kOptOverwrite,
  kOptInvert,
  kOptNoInvert,
  kOptAdjust,
  kOptYes,
  kOptDevice,
};

// Parsing, PrintsOnly and the help text all read this one table. A nullptr in the third place goes
// with an option that takes no value.
constexpr common::OptionRow kOptions[] = {
    {kOptName, "name", "NAME", "the tape name (SAVE AS)"},
    {kOptMachine, "machine", "MACHINE",
     "the signal encoding: c64, vic20, pet, c16, fastcbm or fastsave"},
    {kOptType, "type", "TYPE", "the save type: basic, fixed or turbo (c64 and vic20)"},
    {kOptStart, "start", "ADDRESS", "the start address, decimal or $hex; the end moves with it"},
    {kOptEntry, "entry", "N", "the entry of a T64 image to play, from 1"},
    {kOptList, "list", nullptr, "list the entries of a T64 image, one a line"},
    {kOptAppend, "append", nullptr, "add to an existing TAP file", true, kOptOverwrite},
    {kOptOverwrite, "overwrite", nullptr, "write an existing TAP or WAV file anew"},
    {kOptInvert, "invert", nullptr, "invert the signal (-ow, -c1 to -c3)", true, kOptNoInvert},
    {kOptNoInvert, "no-invert", nullptr, "do not invert the signal"},
    {kOptAdjust, "adjust", "N", "the WAV speed adjustment, -10 to 10"},
    {kOptYes, "yes", nullptr, "yes to every confirmation, and no settings changed"},
    {kOptDevice, "device", "NAME", "the sound card to play into with -os (ALSA's name: default)"},
};

// The refusal texts in ReadWriterOptions spell these limits out in words, so a changed limit needs
// its message changed too.
constexpr long kHighestAddress = 0xFFFF;
constexpr long kSpeedAdjustLimit = 10;
constexpr long kMostEntries = 99;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 may be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Case does not matter: "VIC20" is lowered to "vic20" and gives kProfileVic20. An unknown or empty
// name gives nullopt, which the caller turns into a refusal.
std::optional<std::uint8_t> MachineNamed(std::string_view value) {
  static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
      {"c64", kProfileC64}, {"vic20", kProfileVic20},     {"pet", kProfilePet},
      {"c16", kProfileC16}, {"fastcbm", kProfileFastCbm}, {"fastsave", kProfileFastSave64},
  };
  const std::string lower = Lower(value);
  for (const auto& [name, profile] : kNames) {
    if (lower == name) return profile;
  }
  return std::nullopt;
}

// The numbers matter beyond this function: CheckOptionsFit compares against 3 to recognise turbo.
std::optional<std::uint8_t> SaveTypeNamed(std::string_view value) {
  const std::string lower = Lower(value);
  if (lower == "basic") return 1;
  if (lower == "fixed") return 2;
  if (lower == "turbo") return 3;
  return std::nullopt;
}

// "-C1".."-C3" (after upper-casing).
bool ManualPortOption(std::string_view param) {
  // The length is tested first, so the indexing stays inside the text. "-C2" passes, while "-C4"
  // and "-C12" do not.
  return param.size() == 3 && param[0] == '-' && param[1] == 'C' && param[2] >= '1' &&
         param[2] <= '3';
}

}  // namespace

// Exit does not return, so callers carry on after a refusal without a return of their own.
void RefuseOption(Writer& w, std::string_view why) {
  common::writeLine(w.console);
  common::writeLine(w.console, why);
  common::Beep(w.console);
  w.pc.Exit(pc::kExitUsage);
}

// Turns the long options into a WriterOptions and returns the remaining words, whose positions
// ParseCommandLine then counts. Values are gathered in a local object and reach the settings only
// once every one of them has been accepted.
std::vector<std::string> ReadWriterOptions(Writer& w, const std::vector<std::string>& words) {
  const common::SplitCommandLine split = common::SplitOptions(kOptions, words);
  if (!split.error.empty()) ShowUsage(w, pc::kExitUsage, split.error);
  WriterOptions o;
  for (const common::GivenOption& given : split.options) {
    const std::string& v = given.value;
    switch (given.id) {
      case kOptName:
        o.name = v;
        break;
      case kOptMachine:
        o.machine = MachineNamed(v);
        if (!o.machine) {
          RefuseOption(w, "--machine " + v + ": c64, vic20, pet, c16, fastcbm or fastsave");
        }
        break;
      case kOptType:
        o.saveType = SaveTypeNamed(v);
        if (!o.saveType) RefuseOption(w, "--type " + v + ": basic, fixed or turbo");
        break;
      case kOptStart:
        // The range check comes before the cast, so the narrowing to 16 bits cannot lose anything:
        // 65535 is kept and 65536 is refused.
        if (const auto n = common::OptionNumber(v, 0, kHighestAddress)) {
          o.start = static_cast<std::uint16_t>(*n);
        } else {
          RefuseOption(w, "--start " + v + ": a start address is 0 to 65535, or $0000 to $FFFF");
        }
        break;
      case kOptEntry:
        if (const auto n = common::OptionNumber(v, 1, kMostEntries)) {
          o.entry = static_cast<int>(*n);
        } else {
          RefuseOption(w, "--entry " + v + ": an entry is a number from 1 to 99");
        }
        break;
      case kOptList:
        o.list = true;
        break;
      case kOptAppend:
        // The letter is the answer ChooseOutputFile would get from the keyboard; it is passed to
        // the append-or-overwrite question as given.
        o.existingFile = 'A';
        break;
      case kOptOverwrite:
        o.existingFile = 'O';
        break;
      case kOptInvert:
        o.invert = true;
        break;
      case kOptNoInvert:
        // False is not the same as unset: it answers the polarity question with "N", while an
        // unset value leaves the question to the user.
        o.invert = false;
        break;
      case kOptAdjust:
        if (const auto n = common::OptionNumber(v, -kSpeedAdjustLimit, kSpeedAdjustLimit)) {
          o.adjust = static_cast<std::int16_t>(*n);
        } else {
          RefuseOption(w, "--adjust " + v + ": a speed adjustment is a number from -10 to 10");
        }
        break;
      case kOptYes:
        o.yes = true;
        break;
      case kOptDevice:
        o.device = v;
        break;
      default:
        break;
    }
  }
  // Looked at after the loop, so a bad value among the split options is refused before help or
  // version is printed.
  if (split.help) ShowUsage(w, pc::kExitOk);
  if (split.version) {
    common::writeLine(w.console, "tapeout " + std::string(common::kVersion));
    w.pc.Exit(pc::kExitOk);
  }
  // CheckOptionsFit reads the options from here. ParseCommandLine keeps a copy across its reset of
  // WriterSettings and puts it back.
  w.settings.options = std::move(o);
  return split.positional;
}

// Needs the upper-cased parameters, the stored options and the InputKind set by DetectInputKind,
// so it must run after all three. The first option that does not fit ends the run, before any file
// is listed or any question asked.
void CheckOptionsFit(Writer& w, const std::array<std::string, 3>& param) {
  const WriterOptions& o = w.settings.options;
  const bool tap = param[1] == "-OT";
  const bool wav = param[1] == "-OW";
  // The sound card plays what a WAV file would hold, asked for in the same questions.
  const bool sound = param[1] == "-OS";
  // The manual ports count in the second or third position, unlike the file and sound outputs,
  // which count in the second alone.
  const bool lptPolarity = ManualPortOption(param[1]) || ManualPortOption(param[2]);
  if (o.existingFile == 'A' && !tap) RefuseOption(w, "--append is for a TAP file (-ot)");
  if (o.existingFile == 'O' && !tap && !wav) {
    RefuseOption(w, "--overwrite is for a TAP or WAV file (-ot, -ow)");
  }
  // Tests whether an answer was given, not which one, so --no-invert is refused here just as
  // --invert is.
  if (o.invert && !wav && !sound && !lptPolarity) {
    RefuseOption(w, "--invert and --no-invert are for a WAV file (-ow), -os and -c1 to -c3");
  }
  if (o.adjust && !wav && !sound) RefuseOption(w, "--adjust is for a WAV file (-ow) and -os");
  // The text "default" stands for no choice, so "--device default" passes even without -os.
  if (o.device != "default" && !sound) RefuseOption(w, "--device is for the sound card (-os)");
  if ((o.entry || o.list) && w.settings.InputKind != kInputT64) {
    RefuseOption(w, "--entry and --list are for a T64 image");
  }
  if (o.saveType) {
    // Without --machine the type is checked against the C64, the profile RunWriter starts with. So
    // "--type turbo" alone passes, but together with "--machine pet" it is refused below.
    const std::uint8_t profile = o.machine.value_or(kProfileC64);
    if (profile == kProfileFastCbm || profile == kProfileFastSave64) {
      RefuseOption(w, "--type is not for fastcbm and fastsave, which have no save type");
    }
    if (*o.saveType == 3 && profile != kProfileC64 && profile != kProfileVic20) {
      RefuseOption(w, "--type turbo is for c64 and vic20");
    }
  }
}

// Tells main, before a Writer exists, whether the run will just print text and end. It therefore
// splits the words itself and changes nothing; ReadWriterOptions splits them again later. A
// command line that fails to split counts as well, since it ends in the usage text. Option values
// are not checked here.
bool PrintsOnly(const std::vector<std::string>& words) {
  const common::SplitCommandLine split = common::SplitOptions(kOptions, words);
  if (!split.error.empty() || split.help || split.version) return true;
  for (const common::GivenOption& given : split.options) {
    if (given.id == kOptList) return true;
  }
  return split.options.empty() && split.positional.size() == 1 &&
         common::IsHelpRequest(common::UpperCase(split.positional[0]));
}

// Built from the table the parser uses, so the help ShowUsage prints stays in step with what is
// accepted.
std::vector<std::string> OptionHelp() {
  return common::OptionHelpLines(kOptions);
}

}  // namespace writer
