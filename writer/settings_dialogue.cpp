// The settings screen: tape name, addresses and signal encoding shown and changed in a loop,
// then the save type, the last question and the hand-over to the encoder.

#include <string>
#include <string_view>

#include "common/cbm_tape.h"
#include "common/text.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::uint8_t kColourTextMode = 3;
// The machine menu's prompt and the answer "-x", and one more.
constexpr std::size_t kMenuLineBlanks = 44;

// The tape header's name field as the machines show it and load by: a longer name is cut to it.
constexpr std::size_t kTapeNameRoom = common::kHeaderShownNameSize;
constexpr std::uint32_t kHighestAddress = 0xFFFF;

std::string ask(Writer& w, std::string_view prompt,
                const std::optional<std::string>& given = std::nullopt) {
  return common::Ask(w.console, prompt, given);
}

// A yes/no question followed by an empty line, as every question of the change loop is.
bool askYesNo(Writer& w, std::string_view prompt,
              const std::optional<std::string>& given = std::nullopt) {
  const bool yes = common::IsYes(ask(w, prompt, given));
  common::writeLine(w.console);
  return yes;
}

// An answer read as a number; only its low byte counts, and an invalid answer counts as 0.
std::uint8_t askChoice(Writer& w, std::string_view prompt,
                       const std::optional<std::string>& given) {
  const auto number = common::ParseNumber(ask(w, prompt, given));
  return static_cast<std::uint8_t>(number.value_or(0) & 0xFF);
}

// The name as it goes to tape: a longer one is cut, and a line says so, since the settings
// screen and the transfer show the name the tape holds.
std::string tapeNameAnswer(Writer& w, const std::optional<std::string>& given) {
  std::string name = common::UpperCase(ask(w, "SAVE AS ?", given));
  if (name.size() > kTapeNameRoom) {
    name.resize(kTapeNameRoom);
    common::writeLine(w.console, "A tape name holds 16 characters: " + name);
  }
  return name;
}

std::string label(std::string_view text, std::size_t fillers) {
  return std::string(text) + std::string(fillers, common::kFiller) + ' ';
}

std::string_view profileLabel(std::uint8_t profile) {
  switch (profile) {
    case kProfileVic20:
      return "VIC20";
    case kProfilePet:
      return "PET";
    case kProfileC16:
      return "C16/+4";
    case kProfileFastCbm:
      return "FAST CBM";
    case kProfileFastSave64:
      return "FAST SAVE 64";
    default:
      return "C64";
  }
}

void showSettings(Writer& w) {
  const ProgramImage& image = w.image;
  const auto size = static_cast<std::uint16_t>(image.EndAddress - image.StartAddress);
  common::Console& c = w.console;
  common::writeLine(c, label("FILENAME", 9) + image.TapeName);
  common::writeLine(c, label("START ADDRESS", 4) + std::to_string(image.StartAddress));
  common::writeLine(c, label("END ADDRESS", 6) + std::to_string(image.EndAddress));
  common::writeLine(c, label("FILE SIZE", 8) + std::to_string(size));
  common::writeLine(c);
  common::writeLine(
      c, label("SIGNAL ENCODING", 3) + std::string(profileLabel(w.settings.MachineProfile)));
  common::writeLine(c);
}

void moveStartAddress(Writer& w, std::uint16_t newStart) {
  ProgramImage& image = w.image;
  // The load-address bytes at the front of the buffer stay as loaded: the tape header carries
  // the addresses, the encoder never reads that slot.
  image.EndAddress = static_cast<std::uint16_t>(image.EndAddress - image.StartAddress + newStart);
  image.StartAddress = newStart;
}

// No answer keeps the address; a number outside 0..$FFFF, or text, is asked for again, where
// taking its low 16 bits or keeping the old address would change what was typed unseen.
void changeStartAddress(Writer& w) {
  for (;;) {
    const std::string answer = ask(w, "START ADDRESS ?");
    common::writeLine(w.console);
    if (answer.find_first_not_of(" \t") == std::string::npos) return;
    const auto number = common::ParseNumber(answer);
    if (number && *number >= 0 && static_cast<std::uint32_t>(*number) <= kHighestAddress) {
      moveStartAddress(w, static_cast<std::uint16_t>(*number));
      return;
    }
    common::writeLine(w.console, "A start address is 0 to 65535, or $0000 to $FFFF");
  }
}

void selectC64(Writer& w) {
  w.settings.MachineProfile = kProfileC64;
  SelectTimingSet(w, common::kTimingC64);
  SelectTimingSet(w, common::kTimingTurbo64);
  w.settings.FastSave64 = false;
  w.settings.C16Gaps = false;
}

// The fast menu's choice: "1" FAST SAVE 64, "2" FAST CBM, anything else C64.
void selectFast(Writer& w, std::string_view answer) {
  WriterSettings& s = w.settings;
  if (answer == "1") {
    s.MachineProfile = kProfileFastSave64;
    s.FastSave64 = true;
  } else if (answer == "2") {
    s.MachineProfile = kProfileFastCbm;
    SelectTimingSet(w, common::kTimingFastCbm);
    s.FastSave64 = false;
  } else {
    s.MachineProfile = kProfileC64;
    s.FastSave64 = false;
  }
  s.SaveType = 2;
}

// Reached by the answer "-x" to the machine menu; it replaces the menu's line, answer included,
// on the screen. The cursor is still on that line behind the answer, or at the start of the next
// one if the line input ended the line.
void runFastMenu(Writer& w) {
  int menuRow = common::cursorRow(w.console);
  if (common::cursorColumn(w.console) == 1 && menuRow > 1) --menuRow;
  common::gotoXY(w.console, 1, menuRow);
  common::writeText(w.console, std::string(kMenuLineBlanks, ' '));
  common::gotoXY(w.console, 1, menuRow);
  selectFast(w, ask(w, "1 - FAST SAVE, 2 - FAST CBM ?"));
}

// The machine menu's choice, by the low byte of its number: 2 VIC20, 3 PET, 4 C16/+4, anything
// else C64.
void selectMachine(Writer& w, std::uint8_t choice) {
  WriterSettings& s = w.settings;
  switch (choice) {
    case 2:
      s.MachineProfile = kProfileVic20;
      SelectTimingSet(w, common::kTimingVic20);
      SelectTimingSet(w, common::kTimingTurboVic);
      s.FastSave64 = false;
      s.C16Gaps = false;
      break;
    case 3:
      s.MachineProfile = kProfilePet;
      SelectTimingSet(w, common::kTimingPet);
      s.FastSave64 = false;
      s.C16Gaps = false;
      break;
    case 4:
      s.MachineProfile = kProfileC16;
      SelectTimingSet(w, common::kTimingC16);
      s.FastSave64 = false;
      s.C16Gaps = true;
      break;
    default:
      selectC64(w);
      break;
  }
}

void runMachineMenu(Writer& w) {
  const std::string answer = ask(w, "1 - C64, 2 - VIC20, 3 - PET, 4 - C16/+4 ?");
  selectMachine(w, static_cast<std::uint8_t>(common::ParseNumber(answer).value_or(0) & 0xFF));
  if (answer == "-x") runFastMenu(w);
}

// The settings the command line's options gave, applied before the first pass as the dialogue
// would apply them: a name goes through "SAVE AS ?" (shown as typed), the start address moves the
// end with it, a machine selects its timing sets.
void applySettingOptions(Writer& w) {
  const WriterOptions& o = w.settings.options;
  if (o.name) {
    w.image.TapeName.clear();
    w.settings.TapeNameAsked = false;
  }
  if (o.start) moveStartAddress(w, *o.start);
  if (o.machine) {
    if (*o.machine == kProfileFastCbm || *o.machine == kProfileFastSave64) {
      selectC64(w);
      selectFast(w, *o.machine == kProfileFastSave64 ? "1" : "2");
    } else {
      selectMachine(w, *o.machine);
    }
  }
}

// A save type that is not offered is asked for again.
void runSaveTypeMenu(Writer& w) {
  WriterSettings& s = w.settings;
  const std::uint8_t profile = s.MachineProfile;
  common::Console& c = w.console;
  common::writeLine(c, "SAVE TYPE:");
  common::writeLine(c, "          1) BASIC FILE");
  common::writeLine(c, "          2) FIXED ADDRESS");
  if (profile == kProfileC64) common::writeLine(c, "          3) TURBO TAPE 64");
  if (profile == kProfileVic20) common::writeLine(c, "          3) TURBO TAPE VIC");
  common::writeLine(c);
  const bool turboOffered = profile == kProfileC64 || profile == kProfileVic20;
  std::optional<std::string> given;
  if (s.options.saveType) given = std::to_string(*s.options.saveType);
  std::uint8_t choice = 0;
  for (;;) {
    choice = askChoice(w, turboOffered ? "1,2 OR 3 ?" : "1 OR 2 ?", given);
    if (choice == 0) choice = 1;
    if (choice <= 3 && (choice != 3 || turboOffered)) break;
    // Ending the run here would leave a script that answered one line short none the wiser.
    common::writeLine(w.console, "Save type " + std::to_string(choice) + " is not offered");
  }
  s.SaveType = choice;
  if (choice == 1) s.HeaderFileType = 1;
  if (choice == 2) s.HeaderFileType = 3;
  s.TurboVic = profile == kProfileVic20 && choice == 3;
  common::writeLine(c);
}

std::string hexAddress(std::uint32_t value) {
  return "$" + HexWord(static_cast<std::uint16_t>(value));
}

// What the settings screen shows but cannot explain: a T64 entry that lost bytes on loading, and
// an end address that wrapped past $FFFF. The tape header keeps the 16-bit end, so the Commodore's
// loader, which stores while its address is below the end, meets a wrapped end below the start at
// once: the ROM compares before it stores and keeps nothing, the turbo loaders store one byte
// first. Shown above the last question, and only when they apply.
void showNotes(Writer& w) {
  const ProgramImage& image = w.image;
  bool shown = false;
  if (image.ClaimedBytes != 0) {
    const std::size_t placed = image.ByteCount - common::kPrgLoadAddressSize;
    const std::size_t room = common::kMaxProgramBytes - common::kPrgLoadAddressSize;
    const std::string counts = std::to_string(placed) + " of this entry's " +
                               std::to_string(image.ClaimedBytes) + " bytes";
    common::writeLine(w.console, placed == room ? "Only " + counts + " fit into a program."
                                                : "The image holds only " + counts + ".");
    shown = true;
  }
  // The size as FILE SIZE shows it, which a moved start keeps.
  const std::uint32_t start = image.StartAddress;
  const std::uint32_t end = start + static_cast<std::uint16_t>(image.EndAddress - start);
  if (end > 0xFFFF) {
    common::writeLine(w.console, "The end address wraps past $FFFF: the tape header gives " +
                                     hexAddress(end) + ", below " + hexAddress(start) + ".");
    std::string where =
        "The Commodore ends the load at " + hexAddress(start) + ", before the first byte.";
    if (w.settings.SaveType == 3) {
      // Its address, moved on past the first byte, may itself wrap below the end (from $FFFF).
      const std::uint32_t next = (start + 1) & 0xFFFF;
      where = next < (end & 0xFFFF) ? "The turbo loader goes on at " + hexAddress(next) +
                                          " after the first byte, up to " + hexAddress(end) + "."
                                    : "The turbo loader ends the load at " + hexAddress(next) +
                                          ", after the first byte.";
    }
    common::writeLine(w.console, where);
    shown = true;
  }
  if (shown) common::writeLine(w.console);
}

}  // namespace

void RunSettingsDialogue(Writer& w) {
  WriterSettings& s = w.settings;
  ProgramImage& image = w.image;
  applySettingOptions(w);
  std::optional<std::string> givenName = s.options.name;
  const std::optional<std::string> noChange =
      s.options.SettingsGiven() ? std::optional<std::string>("N") : std::nullopt;
  for (;;) {
    common::SetTextMode(w.console, kColourTextMode);
    common::writeLine(w.console);
    if (!s.TapeNameAsked && image.TapeName.empty()) {
      s.TapeNameAsked = true;
      image.TapeName = tapeNameAnswer(w, givenName);
      givenName.reset();  // a name asked for again is typed
      common::writeLine(w.console);
    }
    showSettings(w);
    if (!askYesNo(w, "CHANGE SETTINGS (Y/N) ?", noChange)) break;
    if (askYesNo(w, "CHANGE FILENAME (Y/N) ?")) {
      image.TapeName.clear();
      s.TapeNameAsked = false;
    } else if (askYesNo(w, "CHANGE START ADDRESS (Y/N) ?")) {
      changeStartAddress(w);
    } else if (askYesNo(w, "CHANGE SIGNAL ENCODING (Y/N) ?")) {
      runMachineMenu(w);
    }
  }

  if (s.MachineProfile == kProfileFastCbm || s.MachineProfile == kProfileFastSave64) {
    s.SaveType = 2;
  } else {
    runSaveTypeMenu(w);
  }

  ChooseSignalSink(w);
  showNotes(w);
  const std::optional<std::string> start =
      s.options.yes ? std::optional<std::string>("Y") : std::nullopt;
  if (!common::IsYes(ask(w, "START TRANSFER (Y/N) ?", start))) w.pc.Exit(pc::kExitOk);
  OpenSignalSink(w);
  if (s.SaveType == 3) RunTurboTransfer(w);
  RunStandardTransfer(w);
}

}  // namespace writer
