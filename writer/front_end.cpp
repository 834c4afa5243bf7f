// tapeout's entry: the start order, the positional command line, the choice of the sink and the
// questions about the output file, all before the settings dialogue takes over.
//
// Command line: the input file, then up to two options. File output ("-OT", "-OW") counts only
// in the second position, and there the third position names the file; "-PC" in the third
// position after a file option asks for the name instead. The sound card ("-OS") counts in the
// second position too, and takes no name. Unknown options are ignored. The long options
// (options.cpp) are taken out before these positions are counted.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "common/cbm_tape.h"
#include "common/program_info.h"
#include "common/self_check.h"
#include "common/text.h"
#include "pc/dos_file.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::int32_t kSpeedAdjustLimit = 10;
constexpr std::uint8_t kMonoTextMode = 7;
constexpr std::uint8_t kColourTextMode = 3;

[[noreturn]] void stopWithMessage(Writer& w, std::string_view message) {
  common::writeLine(w.console, message);
  common::Beep(w.console);
  w.pc.Exit(pc::kExitError);
}

std::string ask(Writer& w, std::string_view prompt,
                const std::optional<std::string>& given = std::nullopt) {
  return common::Ask(w.console, prompt, given);
}

// A yes/no question's answer from an option: "Y" or "N" as if typed.
std::optional<std::string> yesNo(std::optional<bool> answer) {
  if (!answer) return std::nullopt;
  return std::string(*answer ? "Y" : "N");
}

std::optional<bool> yesWhen(bool yes) {
  return yes ? std::optional<bool>(true) : std::nullopt;
}

// "-O1".."-O3" or "-C1".."-C3" (after upper-casing): the port number, else 0.
int portOption(std::string_view param, char letter) {
  if (param.size() == 3 && param[0] == '-' && param[1] == letter && param[2] >= '1' &&
      param[2] <= '3') {
    return param[2] - '0';
  }
  return 0;
}

}  // namespace

void StopWithError(Writer& w, std::string_view message) {
  common::writeLine(w.console);
  stopWithMessage(w, message);
}

std::string IoErrorText(Writer& w, const std::string& name, std::uint16_t code) {
  return name + " - I/O error (" + std::to_string(code) + ")" + w.pc.Files().HostWordsFor(code);
}

void RunSelfCheckOrStop(Writer& w) {
  common::RunSelfCheck(w.console);
}

void RunWriter(Writer& w, const std::vector<std::string>& params) {
  // The console layer needs no preparation beyond the geometry the BIOS reports; the screen is
  // left as it is until the first dialogue pass clears it.
  const pc::VideoModeInfo mode = w.pc.BiosReadMode();
  w.console.columns = mode.columns;
  w.console.videoSegment =
      mode.mode == kMonoTextMode ? pc::kSegmentMonoText : pc::kSegmentColourText;

  RunSelfCheckOrStop(w);
  SelectTimingSet(w, common::kTimingC64);
  SelectTimingSet(w, common::kTimingTurbo64);
  ParseCommandLine(w, params);
  if (w.settings.InputKind == kInputT64) T64Picker(w);

  WriterSettings& s = w.settings;
  s.TapeNameAsked = false;
  s.MachineProfile = kProfileC64;
  s.TurboVic = false;
  s.C16Gaps = false;
  s.FastSave64 = false;
  s.HeaderFileType = 1;

  RunSettingsDialogue(w);
  w.pc.Exit(pc::kExitOk);
}

void ParseCommandLine(Writer& w, const std::vector<std::string>& words) {
  const std::vector<std::string> params = ReadWriterOptions(w, words);
  const WriterOptions options = w.settings.options;
  if (params.empty() || params.size() > 3) ShowUsage(w);
  if (params.size() == 1) {
    const std::string only = common::UpperCase(params[0]);
    if (common::IsHelpRequest(only)) ShowUsage(w, pc::kExitOk);
  }

  WriterSettings& s = w.settings;
  // The sound card's name comes from an option, taken before the positional parameters.
  std::string device = options.device != "default" ? options.device : std::move(s.SoundDevice);
  s = WriterSettings{};
  s.SoundDevice = std::move(device);
  s.options = options;
  s.LptBase = w.pc.bda.printerBase[0];
  w.encoder.headerLeaderCount = common::kFirstHeaderLeader;
  w.engine.EdgeEnable = false;
  w.engine.StopAfterEdge = false;
  w.engine.NextHalfPeriod = w.timing.shortFirst;

  // The typed spelling is kept for file access: the host's file names are case-sensitive.
  std::array<std::string, 3> typed;
  std::array<std::string, 3> param;
  for (std::size_t i = 0; i < params.size(); ++i) {
    typed[i] = params[i];
    param[i] = common::UpperCase(params[i]);
  }
  s.InputFilePath = typed[0];
  s.InputFileName = param[0];

  if (param[1] == "-PC" || param[2] == "-PC") s.PcSpeakerEcho = true;
  DetectInputKind(w);
  w.image.TapeName.clear();
  CheckOptionsFit(w, param);
  if (options.list) ListT64Entries(w);

  if (const int n = portOption(param[1], 'O')) SelectPrinterPort(w, n, false);
  if (param[1] == "-OT") {
    s.ToFile = true;
    s.WavOutput = false;
    ChooseOutputFile(w, param[2], typed[2]);
  }
  if (param[1] == "-OW") {
    s.WavOutput = true;
    s.ToFile = true;
    ChooseOutputFile(w, param[2], typed[2]);
  }
  if (param[1] == "-OS") ChooseSoundCard(w);
  if (const int n = portOption(param[2], 'O')) SelectPrinterPort(w, n, false);
  for (std::size_t i = 1; i <= 2; ++i) {
    if (const int n = portOption(param[i], 'C')) {
      s.ManualStart = true;
      s.AskLptPolarity = true;
      SelectPrinterPort(w, n, true);
    }
  }

  // Before anything is asked: without a port the dialogue would lead nowhere.
  if (!s.ToFile && !s.SoundOutput && s.LptBase == 0) RefuseMissingPrinterPort(w);

  LoadProgramFile(w);

  if (s.AskLptPolarity) {
    common::writeLine(w.console);
    if (common::IsYes(ask(w, "Change signal polarity (Y/N) ?", yesNo(options.invert)))) {
      s.LptInverted = true;
    }
  }
}

void DetectInputKind(Writer& w) {
  const std::string& name = w.settings.InputFileName;
  const std::string_view ext = std::string_view(name).substr(name.size() > 4 ? name.size() - 4 : 0);
  std::uint8_t kind = kInputOther;
  if (ext == ".PRG") kind = kInputPrg;
  if (ext == ".P00") kind = kInputP00;
  if (ext == ".T64") kind = kInputT64;
  if (ext.size() == 4 && ext.substr(0, 2) == ".P") {
    const auto number = common::ParseNumber(ext.substr(2));
    if (number && (*number & 0xFF) != 0) kind = kInputP00;
  }
  w.settings.InputKind = kind;
}

void ChooseOutputFile(Writer& w, const std::string& candidate, const std::string& candidatePath) {
  WriterSettings& s = w.settings;
  std::string name = candidate == "-PC" ? std::string() : candidate;
  std::string path = name.empty() ? std::string() : candidatePath;

  common::writeLine(w.console);
  if (name.empty()) {
    // A typed answer is both the name shown and the name opened.
    name = ask(w, s.WavOutput ? "WAV file ?" : "TAP file ?");
    if (name.empty()) w.pc.Exit(pc::kExitOk);
    path = name;
    common::writeLine(w.console);
  }

  // Closes of files nothing was written to: a failure there has lost nothing.
  const auto closeUnwritten = [](pc::DosFile& file) { (void)file.Close(); };
  pc::DosFile file(w.pc.Files());
  const std::uint16_t code = file.Open(path, pc::DosAccess::ReadWrite);

  if (code == pc::kDosOk) {
    // Overwriting the file the program comes from (a T64 image holds others too) would lose it.
    if (w.pc.Files().SameFile(path, s.InputFilePath)) {
      closeUnwritten(file);
      stopWithMessage(w, name + " - is the input file itself, choose another output file");
    }
    if (s.WavOutput) {
      const WriterOptions& o = s.options;
      const bool overwrite = common::IsYes(ask(w, name + "  already exists, overwrite file (Y/N) ?",
                                               yesNo(yesWhen(o.yes || o.existingFile == 'O'))));
      closeUnwritten(file);
      if (!overwrite) w.pc.Exit(pc::kExitOk);
      s.OutputFileName = name;
      s.OutputFilePath = path;
      common::writeLine(w.console);
      AskWavPolarityAndSpeed(w);
      return;
    }
    std::array<std::uint8_t, common::kTapHeaderSize> header{};
    std::size_t got = 0;
    const std::uint16_t read = file.Read(header, got);
    closeUnwritten(file);
    if (read != pc::kDosOk) stopWithMessage(w, IoErrorText(w, name, read));
    // A file that ends inside its header would have the length field patched over the first
    // pulses appended to it.
    if (common::ParseTapHeader(std::span(header).first(got)).check !=
        common::TapHeaderCheck::Valid) {
      stopWithMessage(w, name + " - is not a valid TAP file");
    }
    char first = '\0';
    std::optional<std::string> given;
    if (s.options.existingFile) given = std::string(1, *s.options.existingFile);
    for (;;) {
      const std::string answer = ask(w, "Append or overwrite file (A/O) ?", given);
      // An empty answer chooses neither and stops; any other is asked for again, so that an
      // answer meant for a later question cannot pass for a choice unseen.
      if (answer.empty()) w.pc.Exit(pc::kExitOk);
      first = answer[0];
      if (first == 'a' || first == 'A' || first == 'o' || first == 'O') break;
      common::writeLine(w.console, "A appends to the file, O writes it anew");
    }
    s.TapAppend = first == 'a' || first == 'A';
    s.OutputFileName = name;
    s.OutputFilePath = path;
    return;
  }

  if (code == pc::kDosAccessDenied) stopWithMessage(w, name + " - is not a valid filename");

  if (code == pc::kDosFileNotFound) {
    // A trial creation tells a name that can never be created from one that merely does not
    // exist yet; the trial file is removed again so a run stopped later leaves nothing behind. A
    // stop from outside in between waits until it is gone.
    w.pc.TakeStops(true);
    const std::uint16_t created = file.Create(path);
    if (created == pc::kDosOk) {
      closeUnwritten(file);
      // A trial file that cannot be removed stays empty; the sink creates it anew.
      (void)w.pc.Files().Delete(path);
    }
    w.pc.TakeStops(false);
    if (w.pc.StopRequested()) w.pc.Exit(pc::kExitOk);
    if (created == pc::kDosFileNotFound) stopWithMessage(w, name + " - is not a valid filename");
    s.OutputFileName = name;
    s.OutputFilePath = path;
    if (s.WavOutput) AskWavPolarityAndSpeed(w);
    return;
  }

  stopWithMessage(w, IoErrorText(w, name, code));
}

void AskWavPolarityAndSpeed(Writer& w) {
  WriterSettings& s = w.settings;
  const WriterOptions& o = s.options;
  s.WavPolarity =
      common::IsYes(ask(w, "Change signal polarity (Y/N) ?", yesNo(o.invert))) ? 0 : 255;
  common::writeLine(w.console);
  std::optional<std::string> given;
  if (o.adjust) given = std::to_string(*o.adjust);
  for (;;) {
    const std::string answer = ask(w, "Speed adjustment +/-10 ?", given);
    // No answer is no adjustment; a number outside the range, or text, is asked for again rather
    // than turned into another value unseen.
    const std::optional<std::int32_t> value =
        answer.find_first_not_of(" \t") == std::string::npos ? 0 : common::ParseNumber(answer);
    if (value && *value >= -kSpeedAdjustLimit && *value <= kSpeedAdjustLimit) {
      s.SpeedAdjust = static_cast<std::int16_t>(*value);
      break;
    }
    common::writeLine(w.console, "The speed adjustment is a number from -10 to 10");
  }
  s.SpeedAdjustOn = s.SpeedAdjust != 0;
}

void ShowUsage(Writer& w, int exitCode, std::string_view why) {
  common::SetTextMode(w.console, kColourTextMode);
  if (!why.empty()) {
    common::writeLine(w.console, why);
    common::Beep(w.console);
    common::writeLine(w.console);
  }
  for (const std::string_view line : {
           "TAPEOUT - plays a Commodore program as cassette tape signal",
           "",
           "Usage: TAPEOUT filename -pc | -o[1,2,3,w,t] outputfile",
           "",
           "filename = game.t64, game.p00, game.prg  etc.",
           "-pc = send data to the PC speaker",
           "-o = output (1=LPT1, 2=LPT2, 3=LPT3, w=WAV file, t=TAP file)",
           "outputfile = WAV filename or TAP filename (optional)",
       }) {
    common::writeLine(w.console, line);
  }
  common::writeLine(w.console);
  common::writeLine(w.console,
                    "Options, anywhere on the command line (each answers its question):");
  for (const std::string& line : OptionHelp()) common::writeLine(w.console, line);
  w.pc.Exit(exitCode);
}

}  // namespace writer
