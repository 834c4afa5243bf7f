// Both programs as processes run from scripts: with standard streams closed, with the input at its
// end, with the output redirected. No run may hang, take a file for a stream, or report a failure
// as success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/text_count.h"

namespace {

using namespace std::chrono_literals;
using test_support::Count;
using test_support::TempDir;

// What a stream of the child is: a file of the folder (read for input, written for output), the
// null device, or closed.
struct Stream {
  enum class Kind { File, Null, Closed } kind = Kind::Null;
  std::string path;
};
Stream FileStream(std::string path) {
  return {Stream::Kind::File, std::move(path)};
}
const Stream kClosed{Stream::Kind::Closed, {}};

struct Process {
  int exitCode = -1;  // -1: it was killed after the time allowed
  std::chrono::steady_clock::duration took{};
};

void Place(int fd, const Stream& s) {
  if (s.kind == Stream::Kind::Closed) {
    ::close(fd);
    return;
  }
  const char* path = s.kind == Stream::Kind::Null ? "/dev/null" : s.path.c_str();
  const int flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  const int opened = ::open(path, flags, 0644);
  if (opened < 0) ::_exit(126);
  ::dup2(opened, fd);
  ::close(opened);
}

// `program` with `args` in `folder`, its streams as given; killed after `allowed`.
Process RunIn(const std::string& folder, const std::string& program,
              const std::vector<std::string>& args, Stream in, Stream out, Stream err,
              std::chrono::seconds allowed = 20s) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    // Files first, then the closings, so that none of the files takes a closed one's number.
    for (const bool closing : {false, true}) {
      for (const auto& [fd, s] : {std::pair{1, out}, std::pair{2, err}, std::pair{0, in}}) {
        if ((s.kind == Stream::Kind::Closed) == closing) Place(fd, s);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Process p;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - start > allowed) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return p;
    }
    std::this_thread::sleep_for(10ms);
  }
  p.took = std::chrono::steady_clock::now() - start;
  if (WIFEXITED(status)) p.exitCode = WEXITSTATUS(status);
  return p;
}

std::string TextOf(const TempDir& dir, const std::string& name) {
  const auto bytes = dir.Read(name);
  return {bytes.begin(), bytes.end()};
}

// A folder with the sample program and its tape, made by tapeout from a script.
struct Folder {
  TempDir dir;
  Folder() {
    std::vector<std::uint8_t> prg = {0x01, 0x08};
    for (int i = 0; i < 100; ++i) prg.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    dir.Write("in.prg", prg);
    const Process made =
        RunIn(dir / "", CBMTAPE_TAPEOUT,
              {"in.prg", "-ot", "in.tap", "--name", "IN", "--type", "basic", "--yes"}, {}, {}, {});
    EXPECT_EQ(made.exitCode, 0);
  }
  std::string path() const { return dir / ""; }
};

TEST(HostScripts, AClosedStandardStreamIsNeverAFileOfTheProgram) {
  Folder f;
  // The signal file would have been descriptor 0 and read as the keyboard.
  const Process loaded = RunIn(f.path(), CBMTAPE_TAPEGET, {"out.prg", "60", "-it", "in.tap"},
                               kClosed, FileStream("log"), {});
  EXPECT_EQ(loaded.exitCode, 0) << TextOf(f.dir, "log");
  EXPECT_EQ(f.dir.Read("out.prg"), f.dir.Read("in.prg"));
  // The program file's bytes would have been the answers.
  const Process asked = RunIn(f.path(), CBMTAPE_TAPEOUT, {"in.prg", "-ot", "new.tap"}, kClosed,
                              FileStream("log"), {});
  EXPECT_EQ(asked.exitCode, 1);
  EXPECT_NE(TextOf(f.dir, "log").find("No answer to SAVE AS ? - the input has ended\n"),
            std::string::npos)
      << TextOf(f.dir, "log");
  EXPECT_FALSE(f.dir.Exists("new.tap"));
  // The TAP file would have been descriptor 1, and the transcript written into it.
  const Process written =
      RunIn(f.path(), CBMTAPE_TAPEOUT,
            {"in.prg", "-ot", "new.tap", "--name", "IN", "--type", "basic", "--yes"}, {}, kClosed,
            kClosed);
  EXPECT_EQ(written.exitCode, 0);
  EXPECT_EQ(f.dir.Read("new.tap"), f.dir.Read("in.tap"));
}

// Every screen that waits for a key gets Esc once the input has ended: the showing modes end as
// their Esc ends them; a wait that needed an answer says that it got none and fails.
TEST(HostScripts, EveryWaitForAKeyEndsWhenTheInputHasEnded) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    const char* shown;
  } cases[] = {
      {CBMTAPE_TAPEGET, {"-v", "-it", "in.tap"}, 0, "SEARCHING\n"},
      {CBMTAPE_TAPEGET, {"-m", "60", "-it", "in.tap"}, 0, "Speed is: 60\n"},
      {CBMTAPE_TAPEGET,
       {"out.prg", "-m", "-it", "in.tap"},
       1,
       "No answer to Press [Enter] to start loading - the input has ended\n"},
      {CBMTAPE_TAPEOUT,
       {"in.t64", "-ot", "out.tap"},
       1,
       "No answer to the T64 list - the input has ended\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Folder f;
    // A T64 image of the program, from tapeget.
    ASSERT_EQ(RunIn(f.path(), CBMTAPE_TAPEGET,
                    {"in.t64", "60", "-it", "in.tap", "--title", "T", "--entries", "5"}, {}, {}, {})
                  .exitCode,
              0);
    const Process p = RunIn(f.path(), c.program, c.args, {}, FileStream("log"), {});
    EXPECT_EQ(p.exitCode, c.exitCode) << TextOf(f.dir, "log");
    EXPECT_LT(p.took, 10s);
    EXPECT_NE(TextOf(f.dir, "log").find(c.shown), std::string::npos) << TextOf(f.dir, "log");
    EXPECT_FALSE(f.dir.Exists("out.prg") || f.dir.Exists("out.tap"));
  }
}

// Keys sent in one burst each count: ten right arrows move the calibration marks by ten.
TEST(HostScripts, EveryKeyOfABurstCountsOnTheCalibrationScreen) {
  Folder f;
  std::string keys;
  for (int i = 0; i < 10; ++i) keys += "\x1b[C";
  for (int i = 0; i < 3; ++i) keys += "\x1b[D";
  f.dir.Write("keys", std::vector<std::uint8_t>(keys.begin(), keys.end()));
  const Process p = RunIn(f.path(), CBMTAPE_TAPEGET, {"-m", "60", "-it", "in.tap"},
                          FileStream("keys"), FileStream("log"), {});
  EXPECT_EQ(p.exitCode, 0);
  EXPECT_NE(TextOf(f.dir, "log").find("Speed is: 67\n"), std::string::npos) << TextOf(f.dir, "log");
}

// With the transcript redirected, error messages come on standard error as well, once, and not
// where both streams are one file.
TEST(HostScripts, ErrorMessagesAlsoGoToStandardErrorWhenTheOutputIsRedirected) {
  Folder f;
  const Process p = RunIn(f.path(), CBMTAPE_TAPEGET, {"out.prg", "60", "-it", "missing.tap"}, {},
                          FileStream("log"), FileStream("errors"));
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_NE(TextOf(f.dir, "log").find("\nFile not found - missing.tap\n"), std::string::npos);
  EXPECT_EQ(TextOf(f.dir, "errors"), "File not found - missing.tap\n");

  const Process refused =
      RunIn(f.path(), CBMTAPE_TAPEOUT, {"in.prg", "-ot", "o.tap", "--start", "x"}, {},
            FileStream("log"), FileStream("errors"));
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(TextOf(f.dir, "errors"),
            "--start x: a start address is 0 to 65535, or $0000 to $FFFF\n");
}

// A dumb terminal gets the plain transcript, without one escape code.
TEST(HostScripts, ADumbTerminalGetsThePlainTranscript) {
  Folder f;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(f.path().c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "dumb", 1);
    const char* argv[] = {CBMTAPE_TAPEGET, "-m", "60", "-it", "in.tap", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  // Keys from a terminal never end: Esc is typed.
  std::this_thread::sleep_for(500ms);
  (void)!::write(master, "\x1b", 1);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("Speed is: 60"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

}  // namespace
