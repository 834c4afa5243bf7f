// tapeget's sound card input: the capture device opened in the first format it offers, a sample
// source that gives the sound input what has come in (and the --save-wav file all of it), and the
// end of every run that recorded, which tells of the gaps, of a card that stopped, and of the WAV
// file.
#include <algorithm>
#include <array>
#include <filesystem>

#include "common/console.h"
#include "common/text.h"
#include "reader/reader.h"

namespace reader {

namespace {

// The formats asked for, best first: the rates tapeout plays at and most cards record at, one
// channel before two. Each in the card's own recording first: ALSA's resampling smooths the
// edges the pulse detector times.
constexpr std::array<pc::PcmFormat, 4> kCaptureFormats = {
    {{44100, 1}, {48000, 1}, {44100, 2}, {48000, 2}}};
// A card that gives no frames and reports nothing for this long has stopped all the same.
constexpr pc::TimerClocks kLongestSilence = 2 * pc::kTimerInputClock;
constexpr pc::TimerClocks kLongestPoll = pc::kTimerInputClock / 10;
constexpr float kSampleScale = 1.0f / 32768;
// The most one read takes, 50 ms: a card's buffer holds more (ALSA's file plugin refuses a read
// beyond its buffer), and a pulse reaches the detector no later for it.
constexpr unsigned kReadsPerSecond = 20;

void Line(Reader& r, std::string_view text = {}) {
  r.pc.DosPrint(text);
  r.pc.DosPrint("\r\n");
}

[[noreturn]] void Refuse(Reader& r, const std::string& message) {
  Line(r);
  Line(r, message);
  common::Beep(r.console);
  common::ExitToDos(r.console, pc::kExitError);
}

CBMTAPE_PER_SAMPLE void Convert(const std::int16_t* samples, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(samples[i]) * kSampleScale;
}

// The capture as the sound input reads it: whatever has come in when it is asked, waiting with
// the PC's idle step until something has. It cannot go back; asked to, it drops what came in
// while nobody read it, gaps included, and gives what comes from then on.
class CaptureSource final : public SampleSource {
 public:
  explicit CaptureSource(Reader& r)
      : pc_(r.pc),
        state_(r.soundCard),
        format_(state_.card->Format()),
        samples_(format_.rate / kReadsPerSecond * format_.channels) {}

  std::uint32_t Rate() const override { return format_.rate; }
  int Channels() const override { return static_cast<int>(format_.channels); }

  std::size_t Read(std::span<float> out) override {
    pc::PcmCapture& card = *state_.card;
    if (!state_.failure.empty()) return 0;
    state_.begun = true;
    const std::size_t channels = format_.channels;
    const std::size_t room = std::min(out.size(), samples_.size()) / channels;
    const std::span<std::int16_t> block = std::span(samples_).first(room * channels);
    pc::TimerClocks last = pc_.Now();
    pc::TimerClocks silent = 0;
    for (;;) {
      const std::size_t got = card.Read(block);
      if (got != 0) {
        state_.wav.Write(block.first(got * channels));
        // A whole block while catching up: more is waiting. A card that is never short (a file
        // standing in for one) is caught up with after a second of it.
        if (catchingUp_ && got == room && (dropped_ += got) < format_.rate) continue;
        CaughtUp(card);
        Convert(block.data(), out.data(), got * channels);
        return got;
      }
      CaughtUp(card);
      if (const std::string why = card.Failure(); !why.empty()) {
        state_.failure = why;
        return 0;
      }
      // A jump of the clock (the program stopped and went on) is no silence of the card's.
      const pc::TimerClocks now = pc_.Now();
      silent += std::min(now - last, kLongestPoll);
      last = now;
      if (silent >= kLongestSilence) {
        state_.failure = "no sound came from it for 2 seconds";
        return 0;
      }
      pc_.Idle();
    }
  }

  bool Rewind() override {
    catchingUp_ = true;
    dropped_ = 0;
    overrunsBefore_ = state_.card->Overruns();
    return false;
  }

 private:
  void CaughtUp(const pc::PcmCapture& card) {
    if (!catchingUp_) return;
    catchingUp_ = false;
    state_.forgivenOverruns += card.Overruns() - overrunsBefore_;
  }

  pc::Pc& pc_;
  SoundCardState& state_;
  pc::PcmFormat format_;
  std::vector<std::int16_t> samples_;
  bool catchingUp_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t overrunsBefore_ = 0;
};

std::string Duration(std::uint64_t frames, unsigned rate) {
  const std::uint64_t seconds = frames / rate;
  const std::uint64_t s = seconds % 60;
  return std::to_string(seconds / 60) + (s < 10 ? ":0" : ":") + std::to_string(s);
}

// The end of a run that recorded: the WAV file completed, and what the user must know of the
// recording told below the screen. Gives the exit code: 1 when the recording has a flaw.
int EndRecording(Reader& r, int code) {
  SoundCardState& s = r.soundCard;
  if (!s.begun) return code;
  CaptureWav& wav = s.wav;
  wav.Finish();
  std::vector<std::string> lines;
  bool flawed = false;
  if (!s.failure.empty()) {
    lines.push_back("The sound card stopped recording - " + s.failure);
    flawed = true;
  }
  const std::uint64_t gaps = s.card->Overruns() - s.forgivenOverruns;
  if (gaps != 0 && (s.loads || wav.Begun())) {
    const std::string times = gaps == 1 ? "once" : std::to_string(gaps) + " times";
    lines.push_back("The recording was interrupted " + times + "; " +
                    (s.loads ? "the program may be damaged" : wav.Path() + " has gaps"));
    flawed = true;
  }
  if (wav.Begun()) {
    const std::string length = Duration(wav.Frames(), wav.Format().rate);
    if (wav.FailureCode() != pc::kDosOk) {
      std::string text = wav.Path() + " - cannot be written";
      if (wav.FailureCode() == pc::kDosDiskFull) text += ", disk full";
      text += " (I/O error " + std::to_string(wav.FailureCode()) + ")" + wav.FailureWords();
      lines.push_back(text + (wav.Frames() != 0 ? "; it holds the first " + length
                                                : " - removed, since it holds nothing"));
      flawed = true;
    } else if (wav.Full()) {
      lines.push_back(wav.Path() + " holds the first " + length +
                      " of the recording, as much as a WAV file can");
      flawed = true;
    } else {
      lines.push_back(wav.Path() + " holds the recording (" + length + ")");
    }
  }
  if (lines.empty()) return code;
  // A screen of dots has no rows to write on.
  if (!r.pc.vga.TextMode()) {
    r.pc.SetScreenCaption({});
    common::SetTextMode(r.console, 3);
  }
  for (const std::string& line : lines) common::WriteBelowScreen(r.console, line);
  if (!flawed) return code;
  common::Beep(r.console);
  return std::max(code, pc::kExitError);
}

bool IsSoundOption(std::string_view param) {
  return param == "-IS";
}

bool IsFileOption(std::string_view param) {
  return param == "-IW" || param == "-IT";
}

// The load forms' output file, as typed (a RAW load's names are made from it; they are checked
// when each is saved).
const std::string& TypedOutput(const Reader& r) {
  return r.settings.typed.front();
}

bool SamePath(const Reader& r, const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // The file need not exist yet: the same name is the same file then.
  return r.pc.Files().SameFile(a, b) ||
         fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// The --save-wav file's question, as the output files ask theirs, and the check that it can be
// made; the file itself is made with the first frames.
void PrepareWav(Reader& r) {
  const std::optional<std::string>& path = r.settings.options.saveWav;
  if (!path) return;
  pc::DosFiles& files = r.pc.Files();
  pc::DosHandle handle = pc::kNoHandle;
  std::uint16_t code = files.Open(*path, pc::DosAccess::ReadWrite, handle);
  if (code == pc::kDosOk) {
    (void)files.Close(handle);  // opened only to see that it exists and can be written
    r.pc.DosPrint("\r\n");
    const std::string prompt = *path + "  already exists, overwrite file (Y/N) ?";
    if (!common::IsYes(common::Ask(r.console, prompt, GivenOverwrite(r)))) {
      common::ExitToDos(r.console, pc::kExitOk);
    }
  } else if (code == pc::kDosFileNotFound) {
    code = files.Create(*path, handle);
    if (code == pc::kDosOk) {
      (void)files.Close(handle);
      (void)files.Delete(*path);
    }
  }
  if (code == pc::kDosFileNotFound || code == pc::kDosPathNotFound ||
      code == pc::kDosAccessDenied) {
    Refuse(r, *path + " - is not a valid filename");
  }
  if (code != pc::kDosOk) {
    Refuse(r, *path + " - I/O error (" + std::to_string(code) + ")" + files.HostWordsFor(code));
  }
  r.soundCard.wav.Prepare(files, *path, r.soundCard.card->Format());
  // A RAW load's generated names are checked against the signal file's before each save.
  r.settings.SignalFileName = *path;
}

}  // namespace

bool SoundCardWanted(const Reader& r) {
  const ReaderSettings& s = r.settings;
  if (IsFileOption(s.Param2) || IsFileOption(s.Param3)) return false;
  if (s.Param1 == "-PC") return false;
  if (s.Param1 == "-V" || s.Param1 == "-M") {
    return IsSoundOption(s.Param2) || IsSoundOption(s.Param3);
  }
  return IsSoundOption(s.Param3);
}

bool SoundCardSource(const Reader& r) {
  return r.soundCard.card != nullptr && r.audio.live;
}

void OpenSoundCard(Reader& r) {
  SoundCardState& s = r.soundCard;
  s.device = r.settings.options.device;
  const std::optional<std::string>& wav = r.settings.options.saveWav;
  const bool loads = r.settings.Param1 != "-V" && r.settings.Param1 != "-M";
  if (wav && loads && SamePath(r, *wav, TypedOutput(r))) {
    Line(r);
    Line(r, *wav + " - is the output file as well, choose another name for --save-wav");
    common::Beep(r.console);
    r.pc.Exit(pc::kExitError);
  }
  std::string why;
  for (const pc::PcmConversion conversion :
       {pc::PcmConversion::Native, pc::PcmConversion::Allowed}) {
    for (const pc::PcmFormat format : kCaptureFormats) {
      std::string reason;
      s.card = r.pc.OpenPcmCapture(s.device, format, conversion, reason);
      if (s.card != nullptr) {
        r.pc.AtExit([&r](int code) { return EndRecording(r, code); });
        return;
      }
      // The most willing attempt tells best why nothing worked.
      if (conversion == pc::PcmConversion::Allowed && why.empty()) why = reason;
    }
  }
  Line(r);
  Line(r, "No sound card found - \"" + s.device + "\": " + why);
  common::Beep(r.console);
  r.pc.Exit(pc::kExitError);
}

void StartSoundInput(Reader& r) {
  ReaderSettings& s = r.settings;
  SoundCardState& card = r.soundCard;
  // A signal read as samples, as a file's is: the search never waits on a printer port's line.
  s.FileSource = true;
  s.InputEnded = false;
  card.loads = s.Param1 != "-V" && s.Param1 != "-M";
  PrepareWav(r);
  UseAudioSource(r, std::make_unique<CaptureSource>(r));
  r.source = SourceKind::WavFile;
  AskPolarity(r);
  // A signal from outside ends the run as Esc does from here on, so the WAV file is completed.
  if (card.wav.Wanted()) r.pc.TakeStops(true);
}

void EndOnCardFailure(Reader& r) {
  const ReaderSettings& s = r.settings;
  if (s.Param1 != "-V" && s.Param1 != "-M" && s.Param2 != "-M") {
    r.settings.InputEnded = true;
    StopLoad(r);
  }
  r.pc.SetScreenCaption({});
  common::SetTextMode(r.console, 3);
  common::ExitToDos(r.console, pc::kExitError);
}

}  // namespace reader
