#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/host_pc.h"

namespace pc::host {
namespace {

// A pseudo-terminal standing in for the user's: the host draws on it and reads keys from it; the
// test types on the other side and collects what was drawn.
class PtyHost {
 public:
  PtyHost() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return;  // no pseudo-terminals here
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    drain_ = std::thread([this] {
      char chunk[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        drawn_.append(chunk, static_cast<std::size_t>(n));
      }
    });
    host_ = std::make_unique<HostPc>(HostOptions{slave_, slave_});
  }
  ~PtyHost() {
    if (master_ < 0) return;
    host_.reset();
    stop_ = true;
    drain_.join();
    close(slave_);
    close(master_);
  }
  void Type(std::string_view keys) {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool Available() const { return master_ >= 0; }
  HostPc& host() { return *host_; }
  void Finish() { host_->BeforeExit(host_->pc, kExitOk); }
  bool Canonical() {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
  }
  std::string Drawn() {
    usleep(50000);
    std::lock_guard lock(mutex_);
    return drawn_;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::unique_ptr<HostPc> host_;
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string drawn_;
};

void Show(Vga& vga, std::string_view text, int row) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    vga.colourText[static_cast<std::size_t>(row * 160) + 2 * i] =
        static_cast<std::uint8_t>(text[i]);
  }
}

TEST(HostTerminal, AnswersAreTypedKeyByKeyAndTheTerminalIsGivenBack) {
  PtyHost pty;
  if (!pty.Available()) GTEST_SKIP() << "no pseudo-terminal";
  Pc& pc = pty.host().pc;
  EXPECT_FALSE(pty.Canonical());  // raw while the program runs
  Show(pc.vga, "SAVE AS ?", 0);
  pc.vga.cursorColumn = 9;

  std::vector<std::string> echoed;
  const LineEcho echo = [&](std::string_view typed) {
    echoed.emplace_back(typed);
    Show(pc.vga, "SAVE AS ?" + std::string(typed) + " ", 0);
  };
  // Backspace erases, Esc starts over, an arrow is no text, the length limit holds.
  pty.Type(
      "AB\x7f"
      "C\x1b"
      "HEL\x1b[DLOWORLD\r");
  EXPECT_EQ(pc.ReadLine(5, echo), "HELLO");
  EXPECT_EQ(echoed, (std::vector<std::string>{"A", "AB", "A", "AC", "", "H", "HE", "HEL", "HELL",
                                              "HELLO"}));
  // Typed ahead of the next question, the rest of the line is kept for it.
  pty.Type("y\r");
  EXPECT_EQ(pc.ReadLine(255, {}), "y");

  pty.Finish();
  EXPECT_TRUE(pty.Canonical());
  const std::string drawn = pty.Drawn();
  EXPECT_NE(drawn.find("SAVE AS ?"), std::string::npos);
  // The cursor is shown again at the end.
  EXPECT_EQ(drawn.substr(drawn.size() - 6), "\x1b[?25h");
}

// Keys from the terminal, the transcript elsewhere (a pipe or a file): the terminal's own line
// editing shows the answer as it is typed, and the prompt, which the terminal would not show,
// comes on standard error there. The transcript holds prompt and answer as one line either way.
TEST(HostTerminal, APromptForAnAnswerTypedOnTheTerminalGoesToItsStandardError) {
  for (const bool intoPipe : {true, false}) {
    SCOPED_TRACE(intoPipe ? "pipe" : "file");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal";
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int fds[2] = {-1, -1};
    std::FILE* file = nullptr;
    if (intoPipe) {
      ASSERT_EQ(pipe(fds), 0);
    } else {
      file = std::tmpfile();
    }
    const int out = intoPipe ? fds[1] : fileno(file);
    {
      HostOptions options{slave, out};
      options.errorFd = slave;  // standard error on the terminal, as in `tapeout ... >log`
      HostPc host(options);
      host.pc.ConsoleText("SAVE AS ?");
      // Typed once the terminal edits the line itself.
      std::thread typist([master] {
        usleep(200000);
        (void)!write(master, "HELLO\n", 6);
      });
      EXPECT_EQ(host.pc.ReadLine(255, {}), "HELLO");
      typist.join();
      host.pc.ConsoleText("\r\nNEXT");
      host.BeforeExit(host.pc, kExitOk);
    }
    std::string transcript;
    if (intoPipe) {
      close(fds[1]);
      char chunk[256];
      for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
        transcript.append(chunk, static_cast<std::size_t>(n));
      }
      close(fds[0]);
    } else {
      std::rewind(file);
      for (int c; (c = std::fgetc(file)) != EOF;) transcript += static_cast<char>(c);
      std::fclose(file);
    }
    EXPECT_EQ(transcript, "SAVE AS ?HELLO\n\nNEXT\n");
    // What the terminal shows: the prompt, then the answer as its line editing echoed it.
    std::string shown;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char chunk[256];
    for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) {
      shown.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_NE(shown.find("SAVE AS ?"), std::string::npos) << shown;
    EXPECT_LT(shown.find("SAVE AS ?"), shown.find("HELLO")) << shown;
    close(slave);
    close(master);
  }
}

}  // namespace
}  // namespace pc::host
