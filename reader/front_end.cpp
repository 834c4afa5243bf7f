// tapeget's entry: the start order, the positional command line, the speeds, the output kind, the
// printer-port check and the two steps the run loops and the showing modes share (CalibrationRun,
// StartLoading).
//
// Command line, at most four parameters:
//   load          NAME  speed | -m | -a  [input option]  [signal file after -iw / -it]
//   speaker echo  -pc   [-i1 | -i2 | -i3]
//   view          -v    [input option]   [signal file after -iw / -it]
//   calibration   -m    speed            [input option]  [signal file after -iw / -it]
// The long options (--title, --yes, ...) are taken out before the parameters are counted.
// Input options are -i1..-i3 (a printer port), -iw (a WAV file), -it (a TAP file) and -is (the
// sound card, where -iw may stand; a file option beside it wins). The
// upper-cased parameters carry state on through the run: "-IT" becomes "-IW" once the file kind
// is noted, and "-M" in the second place is emptied once the manual calibration is over, which is
// what lets Esc and the end of a signal file stop the load from then on.
#include <algorithm>
#include <cctype>
#include <limits>
#include <new>
#include <string_view>

#include "common/options.h"
#include "common/program_info.h"
#include "common/self_check.h"
#include "common/text.h"
#include "reader/reader.h"

namespace reader {

namespace {

constexpr std::uint8_t kColourTextMode = 3;
constexpr std::uint8_t kLoadBorder = 12;
constexpr std::uint16_t kLoadSpeedLimit = 89;
constexpr std::uint8_t kLowestCalibrationSpeed = 6;
constexpr std::uint8_t kHighestCalibrationSpeed = 79;
// The view mode always starts with its marks where a C64 tape's pulses usually lie.
constexpr std::uint8_t kViewCalibrationSpeed = 57;
constexpr std::size_t kMaxParameters = 4;
// A number larger than every limit: what a negative or an overlong number counts as.
constexpr std::uint32_t kAboveEveryLimit = std::numeric_limits<std::uint32_t>::max();

void Line(Reader& r, std::string_view text = {}) {
  r.pc.DosPrint(text);
  r.pc.DosPrint("\r\n");
}

[[noreturn]] void StopWithMessage(Reader& r, std::string_view message, int code) {
  Line(r);
  Line(r, message);
  common::Beep(r.console);
  r.pc.Exit(code);
}

bool IsFileOption(std::string_view param) {
  return param == "-IW" || param == "-IT";
}

// A source other than a printer port: a signal file or the sound card.
bool IsSignalOption(std::string_view param) {
  return IsFileOption(param) || param == "-IS";
}

// "-I1".."-I3": the port number, else 0.
int PortOption(std::string_view param) {
  if (param.size() == 3 && param[0] == '-' && param[1] == 'I' && param[2] >= '1' &&
      param[2] <= '3') {
    return param[2] - '0';
  }
  return 0;
}

// Digits the shared parser would take but that do not fit in 32 bits: still a number, only a
// large one.
bool IsOverlongNumber(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return hex ? std::isxdigit(u) != 0 : std::isdigit(u) != 0;
  });
}

// A speed parameter as the limits see it: 0 for text that is no number; a negative number, taken
// as unsigned, and a number too large to hold both lie above every limit, so they clamp instead
// of wrapping into a small speed.
std::uint32_t SpeedNumber(std::string_view text) {
  const std::optional<std::int32_t> number = common::ParseNumber(text);
  if (!number) return IsOverlongNumber(text) ? kAboveEveryLimit : 0;
  if (*number < 0) return kAboveEveryLimit;
  return static_cast<std::uint32_t>(*number);
}

std::uint8_t CalibrationSpeedFrom(std::string_view text) {
  const std::uint32_t value = SpeedNumber(text);
  if (value < kLowestCalibrationSpeed) return kCalibrationSpeedNotSet;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, kHighestCalibrationSpeed));
}

std::string PortMissingMessage(int n) {
  return "Your computer doesn't appear to have an LPT" + std::to_string(n) + " port";
}

bool PortListed(const Reader& r, std::uint16_t base) {
  const auto& bases = r.pc.bda.printerBase;
  return std::find(bases.begin(), bases.end(), base) != bases.end();
}

// The source without a port option is LPT1 as the BIOS lists it, unchecked; only a BIOS that
// lists no LPT1 at all is caught, since sampling port 1 would wait for a recorder that cannot
// answer.
void RequireDefaultPort(Reader& r) {
  if (r.pc.bda.printerBase[0] != 0) return;
  StopWithMessage(r, PortMissingMessage(1), pc::kExitError);
}

// "-IT" names a TAP file and is read as "-IW" from then on: a signal file either way.
void NoteTapOption(ReaderSettings& s, std::string& param) {
  if (param != "-IT") return;
  param = "-IW";
  s.TapSource = true;
}

// The long options, a row each.
enum OptionId {
  kOptTitle,
  kOptEntries,
  kOptOverwrite,
  kOptInvert,
  kOptNoInvert,
  kOptYes,
  kOptDevice,
  kOptSaveWav,
};

constexpr common::OptionRow kOptions[] = {
    {kOptTitle, "title", "TITLE", "the title of a new T64 image (an existing one keeps its own)"},
    {kOptEntries, "entries", "N", "the number of entries of a new T64 image, 1 to 99"},
    {kOptOverwrite, "overwrite", nullptr,
     "write an existing PRG or P00 file (or the --save-wav file) anew"},
    {kOptInvert, "invert", nullptr, "invert the signal of a WAV file (-iw) or the sound card (-is)",
     true, kOptNoInvert},
    {kOptNoInvert, "no-invert", nullptr,
     "do not invert the signal of a WAV file or the sound card"},
    {kOptYes, "yes", nullptr, "yes to every confirmation"},
    {kOptDevice, "device", "NAME", "the sound card to record from with -is (ALSA's name: default)"},
    {kOptSaveWav, "save-wav", "FILE", "also write what the sound card records (-is) to a WAV file"},
};

constexpr long kMostEntries = 99;

[[noreturn]] void RefuseOption(Reader& r, std::string_view why) {
  StopWithMessage(r, why, pc::kExitUsage);
}

// The long options read into r.settings.options (after the settings were reset); gives the
// positional parameters.
std::vector<std::string> ReadReaderOptions(Reader& r, const std::vector<std::string>& words) {
  const common::SplitCommandLine split = common::SplitOptions(kOptions, words);
  if (!split.error.empty()) ShowReaderUsage(r, pc::kExitUsage, split.error);
  ReaderOptions& o = r.settings.options;
  for (const common::GivenOption& given : split.options) {
    const std::string& v = given.value;
    switch (given.id) {
      case kOptTitle:
        if (v.size() > common::kT64TitleSize) {
          RefuseOption(r, "--title " + v + ": a T64 title holds 24 characters");
        }
        o.title = v;
        break;
      case kOptEntries:
        if (const auto n = common::OptionNumber(v, 1, kMostEntries)) {
          o.entries = static_cast<std::uint16_t>(*n);
        } else {
          RefuseOption(r, "--entries " + v + ": a T64 image has 1 to 99 entries");
        }
        break;
      case kOptOverwrite:
        o.overwrite = true;
        break;
      case kOptInvert:
        o.invert = true;
        break;
      case kOptNoInvert:
        o.invert = false;
        break;
      case kOptYes:
        o.yes = true;
        break;
      case kOptDevice:
        o.device = v;
        break;
      case kOptSaveWav:
        if (v.empty()) RefuseOption(r, "--save-wav needs the name of a file");
        o.saveWav = v;
        break;
      default:
        break;
    }
  }
  if (split.help) ShowReaderUsage(r, pc::kExitOk);
  if (split.version) {
    Line(r, "tapeget " + std::string(common::kVersion));
    r.pc.Exit(pc::kExitOk);
  }
  return split.positional;
}

// Options that do not fit the form the positional parameters chose end the run before anything
// is asked or shown.
void CheckOptionsFit(Reader& r) {
  ReaderSettings& s = r.settings;
  const ReaderOptions& o = s.options;
  const bool load = s.Param1 != "-PC" && s.Param1 != "-V" && s.Param1 != "-M";
  DetectOutputKind(r);
  if ((o.title || o.entries) && (!load || s.OutputKind != kOutputT64)) {
    RefuseOption(r, "--title and --entries are for a load into a T64 image");
  }
  if (o.overwrite && !o.saveWav && (!load || s.OutputKind == kOutputT64)) {
    RefuseOption(r, "--overwrite is for a load into a PRG or P00 file, or for --save-wav");
  }
  const bool sound = s.Param1 != "-PC" && (s.Param2 == "-IS" || s.Param3 == "-IS");
  if (o.invert) {
    if (s.Param1 == "-PC" || (s.Param2 != "-IW" && s.Param3 != "-IW" && !sound)) {
      RefuseOption(r, "--invert and --no-invert are for a WAV file (-iw) or the sound card (-is)");
    }
    s.polarity = *o.invert ? Polarity::Inverted : Polarity::NotInverted;
  }
  if (o.device != "default" && !sound) RefuseOption(r, "--device is for the sound card (-is)");
  if (o.saveWav && !sound) RefuseOption(r, "--save-wav is for the sound card (-is)");
}

}  // namespace

bool PrintsOnly(const std::vector<std::string>& words) {
  const common::SplitCommandLine split = common::SplitOptions(kOptions, words);
  if (!split.error.empty() || split.help || split.version) return true;
  return split.options.empty() && split.positional.size() == 1 &&
         common::IsHelpRequest(common::UpperCase(split.positional[0]));
}

void AskPolarity(Reader& r) {
  ReaderSettings& s = r.settings;
  if (s.Param2 == "-A") {
    std::optional<std::string> given;
    if (s.polarity != Polarity::FromTape) given = s.polarity == Polarity::Inverted ? "Y" : "N";
    if (common::IsYes(common::Ask(r.console, "Change signal polarity (Y/N) ?", given))) {
      s.polarity = Polarity::Inverted;
    }
  }
  // The samples as they are read with the mask's 255; yes times the cycles on the other edge.
  s.PolarityMask = s.polarity == Polarity::Inverted ? 0x00 : 0xFF;
}

std::optional<std::string> GivenOverwrite(const Reader& r) {
  const ReaderOptions& o = r.settings.options;
  if (o.overwrite || o.yes) return "Y";
  return std::nullopt;
}

std::optional<std::string> GivenT64Title(const Reader& r) {
  return r.settings.options.title;
}

std::optional<std::string> GivenT64Entries(const Reader& r) {
  const auto& entries = r.settings.options.entries;
  if (!entries) return std::nullopt;
  return std::to_string(*entries);
}

void RunReader(Reader& r, const std::vector<std::string>& params) {
  common::RunSelfCheck(r.console);
  InitSampleTimer(r);
  ParseReaderCommandLine(r, params);
  try {
    r.decoder.DataBuffer.assign(kDataBufferSize, 0);
  } catch (const std::bad_alloc&) {
    StopWithMessage(r, "Not enough memory", pc::kExitError);
  }
  switch (r.settings.OutputKind) {
    case kOutputRaw:
      RawLoop(r);
    case kOutputT64:
      T64Loop(r);
    default:
      SingleFileLoop(r);
  }
}

void ParseReaderCommandLine(Reader& r, const std::vector<std::string>& words) {
  ReaderSettings& s = r.settings;
  s = ReaderSettings{};
  s.LptStatusPort = static_cast<std::uint16_t>(r.pc.bda.printerBase[0] + 1);
  r.decoder.PendingPair = false;
  r.decoder.PassActive = false;
  r.decoder.ReadIndex = 0;
  r.output.T64Collecting = false;

  const std::vector<std::string> params = ReadReaderOptions(r, words);
  const std::size_t count = params.size();
  s.typed = params;
  if (count > 0) s.Param1 = common::UpperCase(params[0]);
  if (count > 1) s.Param2 = common::UpperCase(params[1]);
  if (count > 2) s.Param3 = common::UpperCase(params[2]);

  if (count == 0 || count > kMaxParameters) ShowReaderUsage(r);
  if (count == kMaxParameters) {
    if (!IsFileOption(s.Param3)) ShowReaderUsage(r);
    s.SignalFileArg = params[3];
  }
  if (count == 1 && common::IsHelpRequest(s.Param1)) ShowReaderUsage(r, pc::kExitOk);

  s.CalibrationSpeed = CalibrationSpeedFrom(s.Param2);
  CheckOptionsFit(r);
  // Before the first question: without the card there is nothing to answer for.
  if (SoundCardWanted(r)) OpenSoundCard(r);

  bool portGiven = false;
  for (const std::string* param : {&s.Param3, &s.Param2}) {
    if (const int n = PortOption(*param)) {
      CheckPrinterPort(r, n);
      portGiven = true;
    }
  }

  if (s.Param1 == "-PC") {
    if (!portGiven) RequireDefaultPort(r);
    SpeakerEchoMode(r);
  }
  if (s.Param1 == "-V" || s.Param1 == "-M") {
    if (!portGiven && !IsSignalOption(s.Param2) && !IsSignalOption(s.Param3)) {
      RequireDefaultPort(r);
    }
    CalibrationRun(r);
  }

  if (s.Param2 != "-M" && s.Param2 != "-A") {
    const std::uint32_t speed = SpeedNumber(s.Param2);
    if (speed == 0) StopWithMessage(r, "Invalid speed !", pc::kExitUsage);
    s.speed = static_cast<std::uint16_t>(std::min<std::uint32_t>(speed, kLoadSpeedLimit));
  } else {
    s.AutoCalibrate = true;
  }
  DetectOutputKind(r);
  if (!portGiven && !IsSignalOption(s.Param3)) RequireDefaultPort(r);
}

void ShowReaderUsage(Reader& r, int exitCode, std::string_view why) {
  common::SetTextMode(r.console, kColourTextMode);
  if (!why.empty()) {
    Line(r, why);
    common::Beep(r.console);
    Line(r);
  }
  for (const std::string_view line : {
           "TAPEGET - reads Commodore tape signal into program files",
           "",
           "Usage: TAPEGET filename [speed | -m | -a] -i[1,2,3,w,t] inputfile",
           "   or: TAPEGET [-pc | -v | -m speed] -i[1,2,3,w,t] inputfile",
           "",
           "filename = game.t64, game.p00, game.prg  etc.",
           "speed = speed, 1 - 100",
           "-m = manual calibration and load",
           "-a = automatic calibration and load",
           "-i = input (1=LPT1, 2=LPT2, 3=LPT3, w=WAV file, t=TAP file)",
           "inputfile = WAV filename or TAP filename (optional)",
           "-v = view data",
           "-pc = send data to the PC speaker",
       }) {
    Line(r, line);
  }
  Line(r);
  Line(r, "Options, anywhere on the command line (each answers its question):");
  for (const std::string& line : common::OptionHelpLines(kOptions)) Line(r, line);
  r.pc.Exit(exitCode);
}

void DetectOutputKind(Reader& r) {
  const std::string_view name = r.settings.Param1;
  const std::string_view ext = name.substr(name.size() > 4 ? name.size() - 4 : 0);
  std::uint8_t kind = kOutputOther;
  if (ext == ".PRG") kind = kOutputPrg;
  if (ext == ".P00") kind = kOutputP00;
  if (ext == ".T64") kind = kOutputT64;
  if (ext == ".RAW") kind = kOutputRaw;
  if (ext.size() >= 2 && ext.substr(0, 2) == ".P" && SpeedNumber(ext.substr(ext.size() - 2)) != 0) {
    kind = kOutputP00;
  }
  r.settings.OutputKind = kind;
}

void CheckPrinterPort(Reader& r, int n) {
  const auto index = static_cast<std::size_t>(n - 1);
  const std::uint16_t base = r.pc.bda.printerBase[index];
  if (pc::PrinterPortIndex(base)) {
    r.settings.LptStatusPort = static_cast<std::uint16_t>(base + 1);
    return;
  }
  const std::uint16_t standard = pc::kPrinterPortBases[index];
  // Going on at the standard address helps only when a port answers there; otherwise the run
  // would wait for a recorder that can never play.
  if (!PortListed(r, standard)) StopWithMessage(r, PortMissingMessage(n), pc::kExitError);
  Line(r);
  Line(r, PortMissingMessage(n));
  const std::optional<std::string> given =
      r.settings.options.yes ? std::optional<std::string>("Y") : std::nullopt;
  if (!common::IsYes(common::Ask(r.console, "Continue (Y/N) ?", given))) r.pc.Exit(pc::kExitOk);
  r.settings.LptStatusPort = static_cast<std::uint16_t>(standard + 1);
}

void CalibrationRun(Reader& r) {
  ReaderSettings& s = r.settings;
  NoteTapOption(s, s.Param2);
  NoteTapOption(s, s.Param3);
  const std::size_t count = s.typed.size();
  if (count == 3 && s.Param2 == "-IW") s.SignalFileArg = s.typed[2];
  if (count == 4 && s.Param3 == "-IW") s.SignalFileArg = s.typed[3];
  if (s.Param2 == "-IW" || s.Param3 == "-IW") {
    OpenSignalFile(r);
  } else if (SoundCardWanted(r)) {
    StartSoundInput(r);
  }
  if (s.Param1 == "-V") s.CalibrationSpeed = kViewCalibrationSpeed;

  CalibrationScreen(r);

  if (s.Param1 == "-M") {
    if (s.CalibrationSpeed != kCalibrationSpeedNotSet) {
      Line(r, "Speed is: " + std::to_string(s.CalibrationSpeed));
    }
    common::ExitToDos(r.console);
  }
  if (s.Param1 == "-V") common::ExitToDos(r.console);
}

namespace {

// Enter, pressed or released, starts the load; Esc pressed anew leaves the program (the Esc that
// ended the calibration screen may still show at the port, released or held).
void WaitForEnter(Reader& r) {
  const pc::Pc::KeyWait wait(r.pc);
  std::uint8_t before = r.pc.In(pc::kPortKeyboardData);
  for (;;) {
    const std::uint8_t raw = r.pc.In(pc::kPortKeyboardData);
    // A stop from outside reads as an Esc held since the calibration ended.
    if (r.pc.StopRequested()) common::ExitToDos(r.console);
    if (common::KeyPolled(r.console, raw) == pc::kScanEnter) return;
    if (raw == pc::kScanEsc && before != pc::kScanEsc) {
      if (r.pc.escForEndedInput) {
        common::StopForEndedInput(r.console, "Press [Enter] to start loading");
      }
      common::ExitToDos(r.console);
    }
    before = raw;
    r.pc.Idle();
  }
}

}  // namespace

void StartLoading(Reader& r) {
  ReaderSettings& s = r.settings;
  NoteTapOption(s, s.Param3);
  const bool manual = s.Param2 == "-M";
  if (manual) CalibrationRun(r);
  if (s.Param3 == "-IW" || SoundCardWanted(r)) {
    if (manual) {
      // The calibration has played the file; the load starts again at its first pulse (the
      // sound card's: at what comes once the tape plays again).
      RepositionInput(r, s.TapSource ? common::kTapHeaderSize : common::kWavReaderDataOffset);
    } else if (s.Param3 == "-IW") {
      OpenSignalFile(r);
    } else {
      StartSoundInput(r);
    }
  }
  if (manual) {
    s.AutoCalibrate = false;
    Line(r);
    Line(r);
    s.Param2.clear();
    r.pc.DosPrint(" Press [Enter] to start loading");
    WaitForEnter(r);
  }
  common::SetTextMode(r.console, kColourTextMode);
  common::SetBorderColour(r.console, kLoadBorder);
  common::CursorOff(r.console);
  common::FlashPalette(r.console);
  WaitForPlay(r);
}

}  // namespace reader
