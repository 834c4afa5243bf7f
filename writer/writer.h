// tapeout's one context record: everything one run owns, and the procedures that work on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "common/program_files.h"
#include "pc/pc.h"
#include "writer/signal_sink.h"

namespace writer {

// Machine profiles (the signal encoding).
inline constexpr std::uint8_t kProfileC64 = 1;
inline constexpr std::uint8_t kProfileVic20 = 2;
inline constexpr std::uint8_t kProfilePet = 3;
inline constexpr std::uint8_t kProfileC16 = 4;
inline constexpr std::uint8_t kProfileFastCbm = 5;
inline constexpr std::uint8_t kProfileFastSave64 = 6;

// Input kinds.
inline constexpr std::uint8_t kInputOther = 0;
inline constexpr std::uint8_t kInputPrg = 1;
inline constexpr std::uint8_t kInputP00 = 2;
inline constexpr std::uint8_t kInputT64 = 3;

// What the command line's long options said (writer/options.cpp). Each answers its question,
// which is then not asked; the settings among them are applied as if chosen in the settings
// dialogue. Unset: the question is asked as usual.
struct WriterOptions {
  std::optional<std::string> name;       // --name: SAVE AS
  std::optional<std::uint8_t> machine;   // --machine: a MachineProfile
  std::optional<std::uint8_t> saveType;  // --type: 1 BASIC, 2 FIXED, 3 turbo
  std::optional<std::uint16_t> start;    // --start
  std::optional<int> entry;              // --entry: the T64 entry, from 1
  bool list = false;                     // --list: the T64 entries, one a line
  std::optional<char> existingFile;      // --append 'A', --overwrite 'O'
  std::optional<bool> invert;            // --invert, --no-invert: the polarity question
  std::optional<std::int16_t> adjust;    // --adjust: the WAV speed adjustment
  bool yes = false;                      // --yes: every confirmation, and no setting changed
  std::string device = "default";        // --device: the sound card of -os
  // A setting came from an option: "CHANGE SETTINGS (Y/N) ?" is answered no.
  bool SettingsGiven() const { return name || machine || saveType || start || yes; }
};

struct WriterSettings {
  std::string InputFileName;  // upper-cased: comparisons, extension, messages
  std::string InputFilePath;  // as typed: every file access
  std::uint8_t InputKind = kInputOther;
  bool TapeNameAsked = false;
  std::uint8_t MachineProfile = kProfileC64;
  std::uint8_t SaveType = 0;  // 0 until asked
  std::uint8_t HeaderFileType = 1;
  bool TurboVic = false;
  bool C16Gaps = false;
  bool FastSave64 = false;
  bool ToFile = false;
  bool WavOutput = false;
  bool SoundOutput = false;             // -OS: the WAV signal on the sound card
  std::string SoundDevice = "default";  // the sound card's name (ALSA's on the host)
  bool TapAppend = false;
  std::string OutputFileName;  // as shown in messages
  std::string OutputFilePath;  // as typed: every file access
  bool PcSpeakerEcho = false;
  bool ManualStart = false;
  bool AskLptPolarity = false;  // one of -C1..-C3 was given
  bool LptInverted = false;
  std::uint16_t LptBase = 0;
  std::uint8_t WavPolarity = 0;
  std::int16_t SpeedAdjust = 0;
  bool SpeedAdjustOn = false;
  WriterOptions options;
};

struct ProgramImage {
  ProgramImage() : ProgramBuffer(common::kMaxProgramBytes, 0) {}
  std::vector<std::uint8_t> ProgramBuffer;  // allocated once; [0..1] the load-address slot
  std::uint16_t ByteCount = 0;              // bytes placed, the slot included
  std::uint16_t StartAddress = 0;
  std::uint16_t EndAddress = 0;  // exclusive
  std::uint8_t LastByte = 0;
  std::string TapeName;
  // The program bytes its T64 entry claims, when fewer were placed (the image ends early, or the
  // buffer is full); 0 when every claimed byte is there.
  std::uint32_t ClaimedBytes = 0;
};

// The timing in force: six standard half-period counts and two turbo counts (timer clocks), and
// the five pulse codes (TAP units of 8 Commodore cycles). The two never mix: the printer port plays
// the counts, the files store the codes.
struct ActiveTiming {
  pc::TimerCount shortFirst = 0, shortSecond = 0;
  pc::TimerCount mediumFirst = 0, mediumSecond = 0;
  pc::TimerCount longFirst = 0, longSecond = 0;
  pc::TimerCount turboShortHalf = 0, turboLongHalf = 0;
  common::PulseCode shortCode = 0, mediumCode = 0, longCode = 0;
  common::PulseCode turboShortCode = 0, turboLongCode = 0;
};

struct EncoderState {
  bool TurboMode = false;
  std::uint16_t headerLeaderCount = common::kFirstHeaderLeader;
  std::uint8_t checksum = 0;
  // The progress display. In file output it flashes the screen once per pulse; on the printer
  // port the tick handler flashes it at every edge instead, in step with the line.
  int ProgressRow = 4;
  int CopyNumber = 1;
  bool flashEachPulse = false;
};

// The four variables the encoder and the tick handler share, and the saved tick vector.
struct PulseEngineState {
  std::atomic<pc::TimerCount> NextHalfPeriod{230};
  std::atomic<bool> TickSeen{false};
  std::atomic<bool> EdgeEnable{false};
  std::atomic<bool> StopAfterEdge{false};
  pc::TickVector savedVector;
};

struct Writer {
  explicit Writer(pc::Pc& pc) : pc(pc), console(pc, common::ProgramVariant::Writer) {}

  pc::Pc& pc;
  common::Console console;
  WriterSettings settings;
  ProgramImage image;
  ActiveTiming timing;
  EncoderState encoder;
  SignalSink sink;
  // Opened on the command line, before any question, and handed to the sink once it is chosen.
  std::unique_ptr<pc::PcmPlayback> soundCard;
  PulseEngineState engine;
  common::T64Directory t64;
};

// Front end (front_end.cpp, settings_dialogue.cpp, options.cpp). `params` are the command-line
// parameters without the program name, long options included.
void RunWriter(Writer& w, const std::vector<std::string>& params);
// The long options taken out of `words`, their values read into w.settings.options; gives the
// positional parameters. A command line that cannot be used ends the run with exit code 2.
std::vector<std::string> ReadWriterOptions(Writer& w, const std::vector<std::string>& words);
// Options that do not fit the positional command line (`param`, upper-cased) end the run with
// exit code 2 before anything is asked.
void CheckOptionsFit(Writer& w, const std::array<std::string, 3>& param);
// A command line whose run only prints lines (help, the version, a T64 list, a refusal of the
// options): the host shows them as plain lines below the command.
bool PrintsOnly(const std::vector<std::string>& words);
// The help's lines about the long options.
std::vector<std::string> OptionHelp();
// An option's value that cannot be used: the reason, and exit code 2.
[[noreturn]] void RefuseOption(Writer& w, std::string_view why);
void ParseCommandLine(Writer& w, const std::vector<std::string>& params);
void DetectInputKind(Writer& w);
void ChooseOutputFile(Writer& w, const std::string& candidate, const std::string& candidatePath);
void AskWavPolarityAndSpeed(Writer& w);
// Exit code 2 for a command line that cannot be used, 0 when help was asked for; `why`, when
// given, stands above the usage.
[[noreturn]] void ShowUsage(Writer& w, int exitCode = pc::kExitUsage, std::string_view why = {});
// A run that cannot go on: an empty line, `message`, a beep, and exit code 1.
[[noreturn]] void StopWithError(Writer& w, std::string_view message);
// "NAME - I/O error (5)", then the host's words for the code.
std::string IoErrorText(Writer& w, const std::string& name, std::uint16_t code);
void RunSettingsDialogue(Writer& w);
void RunSelfCheckOrStop(Writer& w);

// Program containers (program_loader.cpp, t64_picker.cpp).
void LoadProgramFile(Writer& w);
void ReadT64Directory(Writer& w, const std::string& path);
int OpenT64Image(Writer& w);  // entries offered, 1..99
struct T64EntryInfo {
  std::string name;  // 16 bytes as stored, shifted-space padding as blanks
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint8_t entryType = 0;
  std::uint8_t fileType = 0;
  std::uint32_t dataOffset = 0;
  bool Loadable() const { return entryType != common::kT64EntrySnapshot; }
};
T64EntryInfo ReadT64Entry(const Writer& w, int entry);
// Why an entry's bytes cannot be placed (end below start, data offset below 2, data beyond the
// image's end), or empty when they can. A snapshot entry is refused by the picker, not here.
std::string T64EntryRefusal(const Writer& w, int entry);
void LoadT64Entry(Writer& w, int entry);
void T64Picker(Writer& w);
// --list: the image's entries, one a line, and exit code 0.
[[noreturn]] void ListT64Entries(Writer& w);
std::string HexWord(std::uint16_t value);

// Encoder (timing.cpp, cbm_encoder.cpp, fast_formats.cpp).
void SelectTimingSet(Writer& w, std::uint8_t set);
common::PulseCode AdjustPulseCode(common::PulseCode code, std::int16_t speedAdjust);
[[noreturn]] void RunStandardTransfer(Writer& w);
[[noreturn]] void RunTurboTransfer(Writer& w);

// The signal sink (signal_sink.cpp). Chosen from ToFile and WavOutput once the settings are final
// (for WAV this is PrepareWaveforms), before "START TRANSFER"; opened after it.
void ChooseSignalSink(Writer& w);
void OpenSignalSink(Writer& w);
// Both half-periods of each pulse kind, in timer clocks: the real length of every pulse.
PerKind<std::array<pc::TimerCount, 2>> HalfPeriods(const ActiveTiming& t);

// File sinks (file_sink.cpp for the steps TAP and WAV share, tap_sink.cpp, wav_sink.cpp).
void OpenFileSink(Writer& w);
SinkReport CloseFileSink(Writer& w);
// Makes the WAV sink: speed-adjusts the five codes of ActiveTiming and tables their waveforms.
void PrepareWaveforms(Writer& w);
// The same for the wave of another sink (the sound card's).
void PrepareWaveforms(Writer& w, WavSink& sink);
// The failure message naming the output file, with the host's words for the code as they were
// when it failed, then a beep.
void ReportSinkFailure(Writer& w, std::uint16_t code, const std::string& words);
// The sink's file could not be opened: an empty line, that message, and the end of the run.
[[noreturn]] void StopOnSinkOpenFailure(Writer& w, std::uint16_t code);
// What became of the file after a failure: removed, put back, or neither.
std::string UndoneText(const Writer& w, const SinkReport& report);

// The sound card (sound_sink.cpp). The device is named by the settings' SoundDevice, which an
// option may set before the command line is parsed (SelectSoundDevice); -OS opens it at once,
// and stops with "No sound card found" and the host's reason when there is none.
void SelectSoundDevice(Writer& w, std::string name);
void ChooseSoundCard(Writer& w);

// Printer-port pulse engine (pulse_engine.cpp; HandOverHalfPeriod and DrainPulses in
// signal_sink.h).
void SelectPrinterPort(Writer& w, int n, bool manualStart);
void InitPulseTimer(Writer& w);
// "No printer port found - ...": the sink is the printer port and the BIOS lists none.
[[noreturn]] void RefuseMissingPrinterPort(Writer& w);
void HookTickHandler(Writer& w, bool install);
// The user timer tick handler; `context` is the Writer.
void TickHandler(void* context);

// The seam's operations on the chosen sink. The file sinks are looked for first: their pulses cost
// a few instructions, while the sound card and the printer port wait for their time anyway. (A
// std::visit made the whole TAP transfer of bench_file_sinks 15 % slower.) Every sink must be
// handled here: a sink added to the variant fails the check below until it is.
template <typename Op>
decltype(auto) WithSink(Writer& w, Op&& op) {
  if (auto* tap = std::get_if<TapSink>(&w.sink)) return op(*tap);
  if (auto* wav = std::get_if<WavSink>(&w.sink)) return op(*wav);
  if (auto* sound = std::get_if<SoundSink>(&w.sink)) return op(*sound);
  return op(*std::get_if<PortSink>(&w.sink));
}
static_assert(std::is_same_v<SignalSink, std::variant<PortSink, TapSink, WavSink, SoundSink>>,
              "WithSink dispatches to these four sinks only");
inline void SinkPulse(Writer& w, PulseKind kind) {
  WithSink(w, [&](auto& sink) { sink.Pulse(w, kind); });
}
inline void SinkPause(Writer& w, const TapePause& pause) {
  WithSink(w, [&](auto& sink) { sink.Pause(w, pause); });
}
inline void SinkDrain(Writer& w) {
  WithSink(w, [&](auto& sink) { sink.Drain(w); });
}
inline void SinkAwaitRecorder(Writer& w) {
  WithSink(w, [&](auto& sink) { sink.AwaitRecorder(w); });
}
inline SinkReport SinkFinish(Writer& w) {
  return WithSink(w, [&](auto& sink) { return sink.Finish(w); });
}

// Transfer start and end (transfer.cpp).
void WaitForRecorder(Writer& w);
[[noreturn]] void FinishTransfer(Writer& w);

}  // namespace writer
