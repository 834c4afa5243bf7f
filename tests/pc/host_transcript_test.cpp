#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pc/host/host_pc.h"
#include "support/text_count.h"

namespace pc::host {
namespace {

// Standard input from a pipe holding `input` (then its end), standard output into a file.
class PipedHost {
 public:
  // `errors`: a file of its own for standard error; without it, the transcript's.
  explicit PipedHost(const std::string& input, bool errors = false) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    inputFd_ = fds[0];
    output_ = std::tmpfile();
    errors_ = errors ? std::tmpfile() : nullptr;
    HostOptions options{inputFd_, fileno(output_)};
    options.errorFd = fileno(errors_ != nullptr ? errors_ : output_);
    host_ = std::make_unique<HostPc>(options);
  }
  ~PipedHost() {
    host_.reset();
    close(inputFd_);
    std::fclose(output_);
    if (errors_ != nullptr) std::fclose(errors_);
  }
  std::string Errors() {
    std::string text;
    std::rewind(errors_);
    for (int c; (c = std::fgetc(errors_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  HostPc& host() { return *host_; }
  Pc& pc() { return host_->pc; }

  // Everything written so far; the host is finished first, as at the end of a run.
  std::string Output() {
    host_->BeforeExit(host_->pc, kExitOk);
    std::string text;
    std::rewind(output_);
    for (int c; (c = std::fgetc(output_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  int inputFd_ = -1;
  std::FILE* output_ = nullptr;
  std::FILE* errors_ = nullptr;
  std::unique_ptr<HostPc> host_;
};

void PutRow(Vga& vga, int row, std::string_view text) {
  for (std::size_t i = 0; i < 80; ++i) {
    const auto offset = static_cast<std::size_t>(row * 160) + 2 * i;
    vga.colourText[offset] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    vga.colourText[offset + 1] = 0x07;
  }
  vga.rowWritten[static_cast<std::size_t>(row)] = true;
}

TEST(HostTranscript, PromptsAnswersAndScreenRowsInOrder) {
  PipedHost run("HELLO\r\nN\n");
  Pc& pc = run.pc();
  std::vector<std::string> echoed;
  const LineEcho echo = [&](std::string_view typed) { echoed.emplace_back(typed); };

  pc.ConsoleText("SAVE AS ? ");
  EXPECT_EQ(pc.ReadLine(16, echo), "HELLO");
  pc.ConsoleText("\r\nCHANGE SETTINGS (Y/N) ? ");
  EXPECT_EQ(pc.ReadLine(255, echo), "N");
  PutRow(pc.vga, 3, "BLOCK \xFA\xFA\xFA 1   ");  // written straight into video memory
  pc.ConsoleText(
      "\r\n\x07"
      "START TRANSFER (Y/N) ? ");
  EXPECT_EQ(pc.ReadLine(255, echo), std::nullopt);  // the input has ended: no answer at all
  PutRow(pc.vga, 4, "\xB3 DONE");

  EXPECT_EQ(echoed, (std::vector<std::string>{"HELLO", "N"}));
  const std::string out = run.Output();
  EXPECT_EQ(out,
            "SAVE AS ? HELLO\n"
            "\n"
            "CHANGE SETTINGS (Y/N) ? N\n"
            "BLOCK ··· 1\n"
            "\n"
            "START TRANSFER (Y/N) ? \n"
            "│ DONE\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// A row that only gained text to the right of what the transcript showed of it (the error counts
// beside a header's lines) shows that text alone, in its columns; one written again as it was
// shows nothing new.
TEST(HostTranscript, ARowIsNotRepeatedForWhatItShowedBefore) {
  PipedHost run("");
  Pc& pc = run.pc();
  pc.ConsoleText("SPEED\xFA 60\r\n");  // on row 0, where the cursor stands
  PutRow(pc.vga, 0, "SPEED\xFA 60     - ERRORS -");
  PutRow(pc.vga, 2, "READING 35");
  run.host().BeforeModeSet(pc);  // the rows go out
  PutRow(pc.vga, 2, "READING 35");
  PutRow(pc.vga, 0, "SPEED\xFA 60     - ERRORS -");
  EXPECT_EQ(run.Output(),
            "SPEED· 60\n"
            "              - ERRORS -\n"
            "READING 35\n"
            // The cleared screen's rows are new, even where they read the same.
            "SPEED· 60     - ERRORS -\n"
            "READING 35\n");
}

// Where the transcript does not reach a terminal, each error message (its lines up to the beep,
// from the last empty line on, and those that follow until the next) comes on standard error too.
TEST(HostTranscript, MessagesGoToStandardErrorAsWell) {
  PipedHost run("", /*errors=*/true);
  Pc& pc = run.pc();
  pc.ConsoleText("SAVE AS ?X\r\n\r\nOUT.TAP - cannot be written (I/O error 39)\r\n");
  pc.Bell();
  pc.ConsoleText("OUT.TAP - removed, since it is not complete\r\n\r\nNEXT\r\n");
  EXPECT_EQ(run.Errors(),
            "OUT.TAP - cannot be written (I/O error 39)\n"
            "OUT.TAP - removed, since it is not complete\n");
  EXPECT_NE(run.Output().find("OUT.TAP - removed, since it is not complete\n\nNEXT\n"),
            std::string::npos);
}

TEST(HostTranscript, ControlBytesShowAsGlyphsNeverAsEscapes) {
  PipedHost run("");
  run.pc().ConsoleText("\x1b[2J\x01\xC4");
  const std::string out = run.Output();
  EXPECT_EQ(out, "←[2J☺─\n");  // an unfinished last line is ended
}

TEST(HostTranscript, RowWrittenAfterTextAtTheCursorCompletesItsLine) {
  PipedHost run("");
  run.pc().ConsoleText("     Title: ");
  PutRow(run.pc().vga, 0, "     Title: MY TAPE");
  PutRow(run.pc().vga, 2, "-> 01 PROG1");
  EXPECT_EQ(run.Output(), "     Title: MY TAPE\n-> 01 PROG1\n");
}

using test_support::Count;

// A row that changes all the time while the program waits (a byte countdown, a list under moving
// arrows) is a line about once a second, and its last state follows at the end; an erased row is
// no line at all.
TEST(HostTranscript, RowsThatChangeWhileTheProgramWaitsAppearAboutOnceASecond) {
  PipedHost run("");
  HostPc& host = run.host();
  Pc& pc = host.pc;
  const TimerClocks start = host.Now();
  int count = 0;
  while (host.Now() - start < 2 * kTimerInputClock + kTimerInputClock / 2) {
    PutRow(pc.vga, 3, "PROGRAM 1/2: " + std::to_string(++count));
    host.Idle(pc);
  }
  ASSERT_GT(count, 100);  // each Idle waits about a millisecond
  PutRow(pc.vga, 5, "");
  const std::string out = run.Output();
  const std::size_t lines = Count(out, "PROGRAM 1/2: ");
  EXPECT_GE(lines, 3u) << out;  // at the start, after one second, after two
  EXPECT_LE(lines, 5u) << out;  // and the last state
  EXPECT_NE(out.find("PROGRAM 1/2: " + std::to_string(count) + "\n"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "\n"), lines) << out;
}

// A cleared screen is seen for the last time before the mode set: what it held goes out first,
// even within the second the transcript holds rows back.
TEST(HostTranscript, RowsHeldBackGoOutBeforeTheScreenIsCleared) {
  PipedHost run("");
  HostPc& host = run.host();
  Pc& pc = host.pc;
  PutRow(pc.vga, 4, "-> 01 FIRST");
  host.Idle(pc);
  PutRow(pc.vga, 4, "   01 FIRST");
  PutRow(pc.vga, 5, "-> 02 SECOND");
  host.Idle(pc);  // within the second: held back
  pc.BiosSetMode(3);
  pc.ConsoleText("SAVE AS ?");
  EXPECT_EQ(run.Output(), "-> 01 FIRST\n   01 FIRST\n-> 02 SECOND\nSAVE AS ?\n");
}

TEST(HostTranscript, AnswerLongerThanAllowedIsCut) {
  PipedHost run("ABCDEFGHIJKLMNOPQRSTUVWXYZ\nNEXT\n");
  EXPECT_EQ(run.pc().ReadLine(16, {}), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(run.pc().ReadLine(16, {}), "NEXT");
}

// Waits in Idle, as a program's key wait does, until a key is in the BIOS buffer.
std::optional<std::uint16_t> WaitForKey(HostPc& host, double seconds) {
  const TimerClocks deadline = host.Now() + static_cast<TimerClocks>(seconds * kTimerInputClock);
  while (host.Now() < deadline) {
    if (auto word = host.pc.bda.PopKey()) return word;
    host.Idle(host.pc);
  }
  return std::nullopt;
}

TEST(HostTranscript, PipedKeysAndAnswersShareTheInput) {
  PipedHost run("\x1b[B\r\nHELLO\n");
  HostPc& host = run.host();
  EXPECT_EQ(WaitForKey(host, 1), 0x5000);
  // The press stays at port 60h long enough for a program that reads the scan code there.
  EXPECT_EQ(host.pc.In(kPortKeyboardData), kScanDown);
  EXPECT_EQ(WaitForKey(host, 1), 0x1C0D);
  // The keys took only their own bytes (the LF after the CR included); the answer is whole.
  EXPECT_EQ(host.pc.ReadLine(16, {}), "HELLO");
  // At the end of the input a key wait ends with Esc rather than forever.
  EXPECT_EQ(WaitForKey(host, 3), 0x011B);
}

TEST(HostTranscript, AProgramPollingPort60hSeesEscWithoutWaiting) {
  // A transfer never waits: it only reads the keyboard port between pulses.
  PipedHost run("\x1b");
  Pc& pc = run.pc();
  const TimerClocks deadline = run.host().Now() + kTimerInputClock;
  std::uint8_t code = 0;
  while (code != kScanEsc && run.host().Now() < deadline) {
    code = pc.In(kPortKeyboardData) & static_cast<std::uint8_t>(~kScanReleaseBit);
  }
  EXPECT_EQ(code, kScanEsc);
}

}  // namespace
}  // namespace pc::host
