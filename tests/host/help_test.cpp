// Help and the version in a terminal: plain lines under the command, as any other tool prints
// them, not the program's screen (which would first clear the terminal and draw a frame).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Printed {
  std::string text;
  int exitCode = -1;
};

// The program run on a pseudo-terminal, everything it writes there.
Printed OnTerminal(const std::string& program, const std::string& param) {
  Printed out;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return out;
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(param.c_str()),
                               nullptr};
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed its side
    out.text.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  return out;
}

TEST(HostHelp, HelpAndVersionArePlainLinesInATerminal) {
  struct Case {
    const char* program;
    const char* param;
    const char* firstLine;
  };
  const Case cases[] = {
      {CBMTAPE_TAPEOUT, "--version", "tapeout 1.0\r\n"},
      {CBMTAPE_TAPEGET, "--version", "tapeget 1.0\r\n"},
      {CBMTAPE_TAPEOUT, "--help", "TAPEOUT - plays a Commodore program as cassette tape signal"},
      {CBMTAPE_TAPEGET, "-h", "TAPEGET - reads Commodore tape signal into program files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.param);
    const Printed p = OnTerminal(c.program, c.param);
    EXPECT_EQ(p.exitCode, 0);
    // No screen cleared, no rows of line feeds first, no cursor moved: the text comes at once.
    EXPECT_EQ(p.text.find("\x1b[2J"), std::string::npos) << p.text;
    EXPECT_EQ(p.text.find("\x1b[H"), std::string::npos) << p.text;
    const std::size_t first = p.text.find_first_not_of("\r\n");
    ASSERT_NE(first, std::string::npos) << p.text;
    EXPECT_LE(first, 2u) << p.text;
    EXPECT_EQ(p.text.compare(first, std::string(c.firstLine).size(), c.firstLine), 0) << p.text;
  }
}

}  // namespace
