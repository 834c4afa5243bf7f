#include "pc/host/host_pc.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pc/host/alsa_pcm.h"
#include "pc/host/cp437.h"
#include "pc/host/input_reader.h"
#include "pc/host/key_decoder.h"
#include "pc/host/render.h"
#include "pc/host/terminal.h"

namespace pc::host {

namespace {

constexpr TimerClocks kClocksPerMs = kTimerInputClock / 1000;
constexpr TimerClocks kKeyPollInterval = 5 * kClocksPerMs;
constexpr TimerClocks kRefreshInterval = 30 * kClocksPerMs;
// While timing matters (a tick thread runs, or the program samples with interrupts off) a
// redraw holds up the program's flow: fewer of them.
constexpr TimerClocks kTimedRefreshInterval = 250 * kClocksPerMs;
// A redraw takes up to a few hundred microseconds, longer than a half-period: while a transfer's
// edges come, the screen waits for the next pause in the signal (the gap between blocks).
constexpr TimerClocks kSignalPause = 100 * kClocksPerMs;
constexpr TimerClocks kEscWait = kEscWaitMs * kClocksPerMs;
// How long a made-up release waits after its press. A program that reads port 60h (the T64 list
// reads the arrow's scan code there, the calibration screen reacts to press codes only) must find
// the press, not its release.
constexpr TimerClocks kKeyHold = 30 * kClocksPerMs;
// With piped input at its end, a program that has done nothing but wait for this long (no port
// polling in between) waits for a key that cannot come: it gets Esc, its way to stop.
constexpr TimerClocks kEndOfInputEsc = 1000 * kClocksPerMs;
// A wait the recorder can end as well: a user who piped the answers in has this long to press
// PLAY (or RECORD and PLAY) once they have run out.
constexpr TimerClocks kEndOfInputRecorderEsc = 60000 * kClocksPerMs;
// Timer ticks delivered per call at most, so a fast timer cannot keep a program from running.
constexpr std::uint64_t kMaxTicksPerCall = 8;
constexpr int kIdleWaitMs = 1;
constexpr int kLineWaitMs = 100;
constexpr std::size_t kTranscriptFlushSize = 8192;
// Rows written straight to the screen reach a transcript from the program's waits at most this
// often: a byte countdown or a list under moving arrows changes them many times a second, and a
// line per change buries the rest. Their last state always follows (before text at the cursor,
// an answer, a cleared screen and the end).
constexpr TimerClocks kChangingRowsInterval = 1000 * kClocksPerMs;
constexpr std::uint8_t kAsciiBackspace = 0x08;
constexpr std::uint8_t kAsciiEnter = 0x0D;
constexpr std::uint8_t kAsciiEsc = 0x1B;

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or failing output: nothing more can be shown
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SleepMs(int ms) {
  timespec t{0, ms * 1000000L};
  nanosleep(&t, nullptr);
}

void SleepClocks(TimerClocks clocks) {
  const auto nanos = static_cast<long>(clocks * kNanosPerSecond / kTimerInputClock);
  timespec t{nanos / kNanosPerSecond, nanos % kNanosPerSecond};
  nanosleep(&t, nullptr);
}

// Two descriptors on one file (`>log 2>&1`, or both on one terminal): a copy to the second would
// stand twice. A closed one counts as the same: there is nowhere to copy to.
bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return true;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool TermIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// The glyphs of a transcript line (UTF-8): the columns they took on the screen.
std::size_t GlyphCount(std::string_view line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool ScreenHasContent(const Vga& vga) {
  if (!vga.TextMode()) return true;
  const auto memory = vga.ActiveText();
  const std::size_t cells = std::min<std::size_t>(memory.size() / 2, kTextRows * 80);
  for (std::size_t i = 0; i < cells; ++i) {
    if (memory[2 * i] != ' ' && memory[2 * i] != 0) return true;
  }
  return false;
}

// A row of the text screen as a transcript line: glyphs in UTF-8, trailing blanks dropped.
std::string RowLine(const Vga& vga, int row) {
  const int columns = vga.columns == 40 ? 40 : 80;
  const auto memory = vga.ActiveText();
  int end = columns;
  auto at = [&](int col) { return memory[static_cast<std::size_t>((row * columns + col) * 2)]; };
  while (end > 0 && (at(end - 1) == ' ' || at(end - 1) == 0)) --end;
  std::string line;
  for (int col = 0; col < end; ++col) AppendCp437(line, at(col));
  return line;
}

}  // namespace

class HostPc::State {
 public:
  State(Pc& pc, HostOptions o)
      : owner(pc),
        options(o),
        ports(o.ppdev != nullptr ? *o.ppdev : LinuxPpdev()),
        tick(pc, clock, o.tick),
        speaker(clock, o.sound ? o.sound : SoundFactory([] { return MakeAlsaSoundOut(); })),
        reader(o.inputFd) {
    keysFromTerminal = terminal::IsTerminal(o.inputFd);
    outputIsTerminal = terminal::IsTerminal(o.outputFd);
    const bool dumb = o.dumbTerminal ? *o.dumbTerminal : TermIsDumb();
    screen = !o.plainOutput && !dumb && outputIsTerminal;
    if (screen) size = terminal::Size(o.outputFd);
    renderer = Renderer(o.colours ? *o.colours
                                  : ColourDepthFor(std::getenv("NO_COLOR"),
                                                   std::getenv("COLORTERM"), std::getenv("TERM")));
    const bool errorsApart = !SameFile(o.outputFd, o.errorFd);
    messagesToErrors = !outputIsTerminal && errorsApart;
    promptsToErrors =
        keysFromTerminal && !outputIsTerminal && errorsApart && terminal::IsTerminal(o.errorFd);
  }

  TimerClocks Now() const { return clock.NowClocks(); }

  // ---- printer ports, tick thread, speaker

  // A port is claimed when the program first reaches it; when it cannot be, the program ends
  // with the reason (from the program's flow only: the tick thread cannot end it).
  bool EnsureClaimed(Pc& pc, int index) {
    if (ports.Claimed(index)) return true;
    if (TickThread::OnThisThread()) return false;
    const std::string refusal = ports.Claim(index);
    if (refusal.empty()) return true;
    Fail(pc, refusal);
  }

  [[noreturn]] void Fail(Pc& pc, const std::string& message) {
    pc.DosPrint("\r\n" + message + "\r\n");
    pc.Bell();
    pc.Exit(kExitError);
  }

  std::string PortFailure(int index, int error) const {
    return ports.LptName(index) + " (" + ports.Path(index) + ") failed: " + std::strerror(error);
  }

  // On the tick thread the failure is only noted; the program's end tells it.
  void PortFailed(Pc& pc, int index, int error) {
    if (!TickThread::OnThisThread()) Fail(pc, PortFailure(index, error));
    int none = 0;
    transferPortError.compare_exchange_strong(none, error);
    transferPortIndex = index;
  }

  void StopTicks() {
    if (!tick.Running()) return;
    const TickReport report = tick.Stop();
    disturbances += report.disturbances;
  }

  // What the program could not see for itself, said once after its own last words.
  int EndNotes(Pc& pc, int code) {
    if (notesDone) return code;
    notesDone = true;
    StopTicks();
    speaker.Stop();
    const int error = transferPortError.load();
    if (error != 0) {
      pc.DosPrint("\r\n" + PortFailure(transferPortIndex, error) + "\r\n");
      ToErrors(PortFailure(transferPortIndex, error));
      if (code == kExitOk) code = kExitError;
    }
    if (disturbances > 0) {
      pc.DosPrint("\r\ntiming was disturbed " + std::to_string(disturbances) +
                  " times; the recording may not load\r\n");
      pc.Bell();
      if (code == kExitOk) code = kExitError;
    }
    if (speaker.Silent()) {
      constexpr std::string_view kSilent = "No sound device - the speaker was silent";
      pc.DosPrint("\r\n" + std::string(kSilent) + "\r\n");
      ToErrors(kSilent);
    }
    ports.ReleaseAll();
    return code;
  }

  bool Timed(const Pc& pc) const { return tick.Running() || !pc.InterruptsEnabled(); }

  // The program's flow waits while a tick thread runs: it must come back before the next tick,
  // so only the cheap part of a wait, and the rest every few milliseconds.
  void TimedIdle(Pc& pc, std::uint64_t portAccessTotal) {
    tick.FlowProgress();
    const TimerClocks now = Now();
    if (now - lastKeyPoll < kKeyPollInterval) return;
    lastKeyPoll = now;
    if (!reader.HasByte()) Fill(0);
    EndOfInputEsc(pc, now, PollKeys(pc, now), portAccessTotal);
    EmitChangingRows(pc, now);
    FlushTranscript();
    Refresh(pc, false);
  }

  // ---- keys

  bool Fill(int timeoutMs) {
    if (!reader.Fill(timeoutMs)) return false;
    lastFill = Now();
    return true;
  }

  void ReleaseHeld(Pc& pc, TimerClocks now, bool force) {
    if (!held || (!force && now - heldSince < kKeyHold)) return;
    pc.KeyEvent(held->scanCode, held->ascii, false);
    held.reset();
    NoteKeyEvent(pc, now);
  }

  void Press(Pc& pc, PcKey key, TimerClocks now) {
    ReleaseHeld(pc, now, true);
    pc.KeyEvent(key.scanCode, key.ascii, true);
    held = key;
    heldSince = now;
    NoteKeyEvent(pc, now);
  }

  void NoteKeyEvent(const Pc& pc, TimerClocks now) {
    keyEventAt = now;
    readsAtKeyEvent = pc.KeyboardReads();
  }

  // The program has read port 60h since the last press or release: it has seen that one.
  bool KeyEventSeen(const Pc& pc) const { return pc.KeyboardReads() != readsAtKeyEvent; }

  // Decodes buffered bytes up to the next key; the Esc wait decides a lone ESC.
  std::optional<PcKey> DecodeKey(TimerClocks now) {
    while (!decoder.HasKey() && reader.HasByte()) decoder.Feed(reader.TakeByte());
    if (!decoder.HasKey() && decoder.Pending() && !reader.HasByte() &&
        (reader.AtEnd() || now - lastFill >= kEscWait)) {
      decoder.Flush();
    }
    return decoder.NextKey();
  }

  // One key event at most per call: a press only once the program has taken the last key from
  // the BIOS buffer (bytes not yet needed as keys stay in the reader, where a line read finds
  // them), and a press and its release each seen by the program before the next event, so that
  // a program reading port 60h (the calibration screen counts presses there) sees every key of a
  // burst, not the last press in place of them all. A program that never reads the port sees
  // each event after kKeyHold instead.
  bool PollKeys(Pc& pc, TimerClocks now) {
    const bool seen = KeyEventSeen(pc) || now - keyEventAt >= kKeyHold;
    if (held) {
      if (seen) ReleaseHeld(pc, now, true);
      return false;
    }
    if (!pc.bda.KeyBufferEmpty() || !seen) return false;
    const auto key = DecodeKey(now);
    if (!key) return false;
    Press(pc, *key, now);
    return true;
  }

  // ---- time

  void DeliverTicks(Pc& pc, TimerClocks now) {
    if (tick.Running()) return;  // the tick thread has the timer
    const std::uint64_t passed = pc.timer.AdvanceTo(now);
    for (std::uint64_t i = 0; i < std::min(passed, kMaxTicksPerCall); ++i) pc.TimerInterrupt();
  }

  // With piped input at its end, a program that waits for a key waits for one that cannot come:
  // it gets Esc, kEndOfInputEsc after the wait began (kEndOfInputRecorderEsc where the recorder's
  // keys can end the wait too: time to press them). A wait the program marks (Pc::KeyWait) may
  // poll other ports meanwhile (the recorder's sense line, a signal file's pace); any other wait
  // counts only while no port but the keyboard's is polled, no edge of a transfer put out, no
  // sound played or recorded and no file lock asked for again, so a running transfer, whose pauses
  // are shorter, never gets one, and a file another program holds is let go in the end.
  void EndOfInputEsc(Pc& pc, TimerClocks now, bool pressed, std::uint64_t portAccessTotal) {
    const std::uint64_t activity =
        portAccessTotal - pc.KeyboardReads() + tick.Edges() + soundFrames + pc.Files().LockTries();
    if (idlePortCount != activity) {
      idlePortCount = activity;
      idleSince = now;
    }
    const std::optional<Pc::WaitEnd> wait = pc.AwaitedKey();
    if (wait != keyWaitKind) {
      keyWaitKind = wait;
      keyWaitSince = wait ? std::optional<TimerClocks>(now) : std::nullopt;
    }
    if (pressed || held || keysFromTerminal || !reader.AtEnd() || decoder.HasKey() ||
        !pc.bda.KeyBufferEmpty()) {
      return;
    }
    const TimerClocks grace =
        wait == Pc::WaitEnd::KeyOrRecorder ? kEndOfInputRecorderEsc : kEndOfInputEsc;
    const bool idle = !wait && now - idleSince >= kEndOfInputEsc;
    const bool waited = keyWaitSince && now - *keyWaitSince >= grace;
    if (!idle && !waited) return;
    Press(pc, PcKey{kScanEsc, kAsciiEsc}, now);
    pc.escForEndedInput = true;
    idleSince = now;
    if (keyWaitSince) keyWaitSince = now;
  }

  // What the program's own polling gives the back end the chance to do: keys, the end-of-input
  // Esc, ticks and the screen.
  void Service(Pc& pc, TimerClocks now, std::uint64_t portAccessTotal) {
    tick.FlowProgress();
    if (now - lastKeyPoll >= kKeyPollInterval) {
      lastKeyPoll = now;
      if (!reader.HasByte()) Fill(0);
      EndOfInputEsc(pc, now, PollKeys(pc, now), portAccessTotal);
    }
    if (screen) Refresh(pc, false);
  }

  // ---- screen

  void Refresh(Pc& pc, bool force, bool trim = false) {
    if (!screen) return;
    const TimerClocks now = Now();
    if (!force && now - lastRefresh < (Timed(pc) ? kTimedRefreshInterval : kRefreshInterval)) {
      return;
    }
    if (!force && tick.Running() && now - tick.LastEdge() < kSignalPause) return;
    lastRefresh = now;
    if (terminal::TakeRedrawRequest()) {
      size = terminal::Size(options.outputFd);
      renderer.Invalidate();
    }
    pc.vga.rowWritten.fill(false);
    if (!drawing) {
      // Until the program shows something the terminal stays as it was.
      if (!ScreenHasContent(pc.vga)) return;
      drawing = true;
      // Scroll what the terminal showed into its history rather than erase it.
      WriteAll(options.outputFd, std::string(static_cast<std::size_t>(size.rows), '\n'));
    }
    const std::string bytes = renderer.Draw(ComposeFrame(pc.vga, size, trim, pc.ScreenCaption()));
    WriteAll(options.outputFd, bytes);
    terminal::SetRowBelow(renderer.RowBelow());
  }

  // ---- transcript

  // A line of console text ends. It stood on the cursor's row, or as many rows below as lines of
  // the same text ended before it; one that ends on the last row scrolls the screen up.
  void EndConsoleLine() {
    const int start = owner.vga.cursorRow;
    const int row = std::min(start + linesInText, kTextRows - 1);
    shownRows[static_cast<std::size_t>(row)] = openLine;
    if (start + linesInText >= kTextRows - 1) {
      std::move(shownRows.begin() + 1, shownRows.end(), shownRows.begin());
      shownRows.back().clear();
    }
    ++linesInText;
    EndLine();
  }

  void EndLine() {
    NoteMessageLine(openLine);
    transcript += '\n';
    openLine.clear();
  }

  void Emit(std::string_view text) {
    linesInText = 0;
    for (char c : text) {
      const auto byte = static_cast<std::uint8_t>(c);
      if (pendingCr) {
        EndPendingCr();
        if (byte == '\n') continue;
      }
      switch (byte) {
        case '\n':
          EndConsoleLine();
          break;
        case '\r':
          pendingCr = true;
          break;
        case 0x07:  // the bell has no place in a transcript
        case kAsciiBackspace:
          break;
        default:
          AppendCp437(openLine, byte);
          AppendCp437(transcript, byte);
      }
    }
    if (transcript.size() >= kTranscriptFlushSize) FlushTranscript();
  }

  void EndPendingCr() {
    if (!pendingCr) return;
    pendingCr = false;
    EndConsoleLine();
  }

  void FlushTranscript() {
    if (transcript.empty()) return;
    WriteAll(options.outputFd, transcript);
    transcript.clear();
  }

  // All but the open line: a prompt that goes to standard error instead waits there for its
  // answer, so the transcript gets the two as one line.
  void FlushCompleteLines() {
    const std::size_t end = transcript.rfind('\n');
    if (end == std::string::npos) return;
    WriteAll(options.outputFd, std::string_view(transcript).substr(0, end + 1));
    transcript.erase(0, end + 1);
  }

  // ---- messages on standard error
  //
  // Every error or warning message of both programs is a line of its own, most after an empty
  // line, followed by a beep. So at a beep the lines since the last empty line (or answer, or
  // cleared screen) are the message, and the lines that follow it until the next such break
  // belong to it (what became of a file that could not be written).

  void ToErrors(std::string_view line) {
    if (!messagesToErrors) return;
    WriteAll(options.errorFd, std::string(line) + "\n");
  }

  void NoteMessageLine(const std::string& line) {
    if (line.empty()) {
      MessageBreak();
      return;
    }
    if (afterBell) {
      if (!openLineToErrors) ToErrors(line);
      openLineToErrors = false;
      return;
    }
    if (messageBlock.size() == kMessageLines) messageBlock.erase(messageBlock.begin());
    messageBlock.push_back(line);
  }

  void MessageBreak() {
    messageBlock.clear();
    afterBell = false;
    openLineToErrors = false;
  }

  void BellRang() {
    if (screen) return;
    FlushTranscript();  // the message on standard output first, where both meet
    for (const std::string& line : messageBlock) ToErrors(line);
    messageBlock.clear();
    openLineToErrors = !openLine.empty();
    if (openLineToErrors) ToErrors(openLine);
    afterBell = true;
  }

  // Rows a program wrote straight into video memory show in the transcript as lines. A row
  // written blank was erased: there is nothing on it to read. A row the transcript has shown
  // already (as a row, or as the console line that wrote it) comes again only when it changed;
  // one that only gained text to the right of what was shown (the error counts beside a
  // header's lines) shows that text alone, in its columns.
  void EmitWrittenRows(Pc& pc) {
    if (screen) return;
    auto& written = pc.vga.rowWritten;
    if (!pc.vga.TextMode()) {
      written.fill(false);
      return;
    }
    for (int row = 0; row < kTextRows; ++row) {
      if (!written[static_cast<std::size_t>(row)]) continue;
      written[static_cast<std::size_t>(row)] = false;
      const std::string line = RowLine(pc.vga, row);
      std::string& shown = shownRows[static_cast<std::size_t>(row)];
      if (line == shown) continue;
      std::string text = line;
      if (!shown.empty() && line.size() > shown.size() && line.starts_with(shown) &&
          line[shown.size()] == ' ') {
        text = std::string(GlyphCount(shown), ' ') + line.substr(shown.size());
      }
      shown = line;
      if (line.empty()) continue;
      lastRowsEmitted = Now();
      EndPendingCr();
      if (text.starts_with(openLine)) {
        // The row completes the line the transcript has open (text put at the cursor, the rest
        // of the row written straight to the screen): one line, not two.
        transcript += std::string_view(text).substr(openLine.size());
        openLine = text;
      } else {
        EndLine();
        transcript += text;
        openLine = text;
      }
      EndLine();
    }
  }

  // From the program's waits, which come many times a second: the rows at most once each
  // kChangingRowsInterval.
  void EmitChangingRows(Pc& pc, TimerClocks now) {
    if (lastRowsEmitted && now - *lastRowsEmitted < kChangingRowsInterval) return;
    EmitWrittenRows(pc);
  }

  // Everything shown so far is out before the program waits for input.
  void BeforeInputWait(Pc& pc) {
    EmitWrittenRows(pc);
    FlushTranscript();
    Refresh(pc, true);
  }

  // ---- answers

  // Calls `echo` without letting its drawing count as the program's own direct writes: the
  // transcript has the answer already.
  void Echo(Pc& pc, const LineEcho& echo, std::string_view typed) {
    const auto written = pc.vga.rowWritten;
    if (echo) echo(typed);
    pc.vga.rowWritten = written;
  }

  std::optional<PcKey> NextLineKey(Pc& pc) {
    ReleaseHeld(pc, Now(), true);
    if (const auto word = pc.bda.PopKey()) {
      return PcKey{static_cast<std::uint8_t>(*word >> 8), static_cast<std::uint8_t>(*word & 0xFF)};
    }
    for (;;) {
      const TimerClocks now = Now();
      if (auto key = DecodeKey(now)) return key;
      if (reader.AtEnd()) return std::nullopt;
      DeliverTicks(pc, now);
      if (terminal::TakeRedrawRequest()) {
        size = terminal::Size(options.outputFd);
        renderer.Invalidate();
        Refresh(pc, true);
      }
      Fill(decoder.Pending() ? kEscWaitMs : kLineWaitMs);
    }
  }

  std::optional<std::string> ReadTypedLine(Pc& pc, std::size_t maxLength, const LineEcho& echo) {
    std::string typed;
    for (;;) {
      BeforeInputWait(pc);
      const auto key = NextLineKey(pc);
      if (!key && typed.empty()) return std::nullopt;  // the terminal has gone
      if (!key || key->ascii == kAsciiEnter) break;
      if (key->ascii == kAsciiBackspace) {
        if (typed.empty()) continue;
        typed.pop_back();
      } else if (key->ascii == kAsciiEsc) {
        // Esc starts the answer over, as the DOS line editor does.
        if (typed.empty()) continue;
        typed.clear();
      } else if (key->ascii >= 0x20 && key->ascii < 0x7F && typed.size() < maxLength) {
        typed += static_cast<char>(key->ascii);
      } else {
        continue;
      }
      Echo(pc, echo, typed);
    }
    decoder.ForgetLineEnd();
    if (!screen) {
      Emit(typed);
      Emit("\n");
    }
    MessageBreak();
    return typed;
  }

  // How an answer read a line at a time is shown.
  enum class LineShown {
    InTranscript,    // piped in: the transcript shows it
    ByTerminal,      // typed on the terminal the transcript goes to, which echoes it
    PromptOnErrors,  // typed on a terminal the transcript does not reach: the prompt goes
                     // to standard error there, the answer into the transcript
  };

  std::optional<std::string> ReadPipedLine(Pc& pc, std::size_t maxLength, const LineEcho& echo,
                                           LineShown shown = LineShown::InTranscript) {
    if (shown == LineShown::PromptOnErrors) {
      EmitWrittenRows(pc);
      FlushCompleteLines();
      WriteAll(options.errorFd, openLine);
    } else {
      BeforeInputWait(pc);
    }
    // A CR taken as Enter by the key decoder and the LF after it are one line end.
    if (decoder.AfterCr()) {
      if (!reader.HasByte()) Fill(kLineWaitMs);
      if (reader.PeekByte() == '\n') reader.TakeByte();
      decoder.ForgetLineEnd();
    }
    std::string line;
    bool ended = false;
    bool taken = false;  // anything at all: an empty line is an answer, the end is none
    // Keys decoded from this input that the program left in the BIOS buffer are the start of
    // the line: they came from the same bytes.
    while (const auto word = pc.bda.PopKey()) {
      taken = true;
      const auto ascii = static_cast<std::uint8_t>(*word & 0xFF);
      if (ascii == kAsciiEnter) {
        ended = true;
        break;
      }
      if (ascii >= 0x20 && ascii < 0x7F) line += static_cast<char>(ascii);
    }
    while (!ended) {
      while (reader.HasByte()) {
        taken = true;
        const std::uint8_t byte = reader.TakeByte();
        if (byte == '\n') {
          ended = true;
          break;
        }
        line += static_cast<char>(byte);
      }
      if (ended || reader.AtEnd()) break;
      if (!Fill(kLineWaitMs)) {
        DeliverTicks(pc, Now());
        if (terminal::TakeRedrawRequest()) {
          size = terminal::Size(options.outputFd);
          renderer.Invalidate();
          Refresh(pc, true);
        }
      }
    }
    if (!taken) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxLength) line.resize(maxLength);
    Echo(pc, echo, line);
    if (shown == LineShown::ByTerminal) {
      // The terminal shows the answer and its line end where the transcript stands; the
      // transcript goes on as if it had written them.
      openLine.clear();
    } else if (!screen) {
      Emit(line);
      Emit("\n");
    }
    MessageBreak();
    Refresh(pc, true);
    return line;
  }

  // ---- end

  void Finish(Pc& pc) {
    if (finished) return;
    finished = true;
    if (screen) {
      Refresh(pc, true, /*trim=*/true);
    } else {
      EmitWrittenRows(pc);
      EndPendingCr();
      FlushTranscript();
      // What follows in the shell starts on a line of its own.
      if (!openLine.empty()) WriteAll(options.outputFd, "\n");
    }
    terminal::Restore();
  }

  Pc& owner;
  HostOptions options;
  HostClock clock;
  PrinterPorts ports;
  TickThread tick;
  SpeakerPlayer speaker;
  std::atomic<bool> speakerOn{false};
  std::uint64_t soundFrames = 0;          // moved by the PCM devices, on the program's flow
  std::uint64_t disturbances = 0;         // of the printer-port transfers so far
  std::atomic<int> transferPortError{0};  // the first failed write of the tick thread
  int transferPortIndex = 0;
  bool notesDone = false;
  bool keysFromTerminal = false;  // input is a terminal: raw keys, answers typed key by key
  bool outputIsTerminal = false;
  bool screen = false;  // output is a terminal that is not dumb: draw the screen; else a transcript
  bool messagesToErrors = false;  // a copy of each message on standard error
  bool promptsToErrors = false;   // a copy of each prompt on standard error

  InputReader reader;
  KeyDecoder decoder;
  TimerClocks lastFill = 0;
  std::optional<PcKey> held;  // pressed, release not yet sent
  TimerClocks heldSince = 0;
  TimerClocks keyEventAt = 0;  // the last press or release
  std::uint64_t readsAtKeyEvent = 0;
  std::optional<TimerClocks> keyWaitSince;  // since when the program waits in a Pc::KeyWait
  std::optional<Pc::WaitEnd> keyWaitKind;
  TimerClocks lastKeyPoll = 0;
  std::uint64_t idlePortCount = 0;
  TimerClocks idleSince = 0;

  Renderer renderer;
  TermSize size;
  bool drawing = false;
  TimerClocks lastRefresh = 0;

  std::string transcript;
  std::optional<TimerClocks> lastRowsEmitted;  // when written rows last reached the transcript
  bool pendingCr = false;
  std::string openLine;  // the transcript's unfinished last line
  int linesInText = 0;   // lines ended so far in the console text being emitted
  // What the transcript has shown of each screen row, as the row held it then.
  std::array<std::string, kTextRows> shownRows;
  static constexpr std::size_t kMessageLines = 4;
  std::vector<std::string> messageBlock;  // the lines since the last break, the newest last
  bool afterBell = false;
  bool openLineToErrors = false;  // the open line went to standard error at the bell
  bool finished = false;
};

HostPc::HostPc() : HostPc(HostOptions{}) {}

HostPc::HostPc(HostOptions options) : state_(std::make_unique<State>(pc, options)) {
  // A terminal that only gets a transcript (a dumb one, or a run that only prints) is not drawn
  // on, so it gets no escape codes, not even those that put it back.
  terminal::Acquire(options.inputFd, state_->screen ? options.outputFd : -1);
  terminal::ForwardStops(&pc);
  pc.bda.printerBase = state_->ports.Probe(options.parportPrefix);
}

HostPc::~HostPc() {
  terminal::ForwardStops(nullptr);
  State& s = *state_;
  s.StopTicks();  // before the program's state the handler works on is gone
  s.speaker.Stop();
  s.ports.ReleaseAll();
  s.Finish(pc);
}

TimerClocks HostPc::Now() {
  return state_->Now();
}

void HostPc::Idle(Pc& pc) {
  State& s = *state_;
  if (s.tick.Running()) {
    s.TimedIdle(pc, portAccessTotal_);
    return;
  }
  if (!s.reader.HasByte() && !s.decoder.HasKey()) {
    if (!s.Fill(kIdleWaitMs) && s.reader.AtEnd()) SleepMs(kIdleWaitMs);
  } else if (!pc.bda.KeyBufferEmpty()) {
    SleepMs(kIdleWaitMs);
  }
  const TimerClocks now = s.Now();
  s.lastKeyPoll = now;
  s.EndOfInputEsc(pc, now, s.PollKeys(pc, now), portAccessTotal_);
  s.DeliverTicks(pc, now);
  s.EmitChangingRows(pc, now);
  s.FlushTranscript();
  s.Refresh(pc, false);
}

void HostPc::PortCheck(Pc& pc) {
  State& s = *state_;
  s.Service(pc, s.Now(), portAccessTotal_);
}

std::optional<std::string> HostPc::ReadLine(Pc& pc, std::size_t maxLength, const LineEcho& echo) {
  State& s = *state_;
  if (!s.keysFromTerminal) return s.ReadPipedLine(pc, maxLength, echo);
  if (s.screen) return s.ReadTypedLine(pc, maxLength, echo);
  // Keys from a terminal, but the screen is not drawn on it (a dumb terminal, or the output goes
  // to a pipe or a file): typed in raw mode the answer would stay invisible, so the terminal
  // edits the line.
  using Shown = State::LineShown;
  const Shown shown = s.outputIsTerminal  ? Shown::ByTerminal
                      : s.promptsToErrors ? Shown::PromptOnErrors
                                          : Shown::InTranscript;
  terminal::CookedInput(true);
  std::optional<std::string> line = s.ReadPipedLine(pc, maxLength, echo, shown);
  terminal::CookedInput(false);
  return line;
}

void HostPc::WaitUntil(Pc& pc, TimerClocks until) {
  State& s = *state_;
  constexpr TimerClocks kLongestSleep = kClocksPerMs;
  for (;;) {
    const TimerClocks now = s.Now();
    if (now >= until) return;
    s.Service(pc, now, portAccessTotal_);
    s.DeliverTicks(pc, now);
    SleepClocks(std::min(until - now, kLongestSleep));
  }
}

std::uint8_t HostPc::ReadPrinterStatus(Pc& pc, int index) {
  State& s = *state_;
  if (!s.EnsureClaimed(pc, index)) return 0xFF;
  std::uint8_t status = 0xFF;
  if (const int r = s.ports.ReadStatus(index, status); r < 0) s.PortFailed(pc, index, -r);
  return status;
}

void HostPc::WritePrinterData(Pc& pc, int index, std::uint8_t value) {
  State& s = *state_;
  if (!s.EnsureClaimed(pc, index)) {
    s.PortFailed(pc, index, ENODEV);
    return;
  }
  if (const int r = s.ports.WriteData(index, value); r < 0) {
    s.PortFailed(pc, index, -r);
    return;
  }
  TickThread::EdgeWritten();
}

void HostPc::SpeakerWritten(Pc&, std::uint8_t value) {
  State& s = *state_;
  const bool on = (value & kSpeakerData) != 0;
  if (s.speakerOn.exchange(on) == on) return;
  if (!TickThread::OnThisThread()) s.speaker.Start();
  s.speaker.Level(on, HostClock::Now());
}

void HostPc::TickVectorChanged(Pc& pc) {
  State& s = *state_;
  s.StopTicks();
  const TickVector vector = pc.GetTickVector();
  if (vector.handler == nullptr) return;
  s.speaker.Start();  // a tick thread must not wait for a thread to start
  s.tick.Start(vector);
}

std::unique_ptr<PcmPlayback> HostPc::OpenPcmPlayback(Pc& /*pc*/, const std::string& device,
                                                     PcmFormat format, std::string& why) {
  return OpenAlsaPlayback(device, format, why, &state_->soundFrames);
}

std::unique_ptr<PcmCapture> HostPc::OpenPcmCapture(Pc& /*pc*/, const std::string& device,
                                                   PcmFormat format, PcmConversion conversion,
                                                   std::string& why) {
  return OpenAlsaCapture(device, format, why, &state_->soundFrames, conversion);
}

void HostPc::ConsoleText(std::string_view text) {
  State& s = *state_;
  if (s.screen) return;  // the screen shows it from video memory
  s.EmitWrittenRows(pc);
  s.Emit(text);
}

void HostPc::Bell() {
  if (state_->screen) {
    WriteAll(state_->options.outputFd, "\a");
  } else {
    state_->BellRang();
  }
}

void HostPc::ScreenChanged(Pc& pc) {
  state_->Refresh(pc, false);
}

void HostPc::BeforeModeSet(Pc& pc) {
  State& s = *state_;
  s.EmitWrittenRows(pc);
  // The screen is cleared: what comes next is new, even where it reads the same.
  for (std::string& row : s.shownRows) row.clear();
  s.MessageBreak();
}

int HostPc::BeforeExit(Pc& pc, int code) {
  code = state_->EndNotes(pc, code);
  state_->Finish(pc);
  return code;
}

}  // namespace pc::host
