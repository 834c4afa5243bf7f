// Both programs as a user runs them, as processes, stopped by a signal in the middle of their
// work: tapeout completes the file it writes (its header patched to its size) or puts back the
// tape it appended to, tapeget saves what it read, and the exit code is 128 + the signal's number.
//
// Either program gets through a large file in a fraction of a second, so each is caught in the act
// with SIGSTOP as soon as its file shows that it is under way, signalled while it stands still, and
// let go on with SIGCONT: the signal then arrives in the middle of the work whatever the machine's
// speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t Long(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A PRG at $0801 of `size` bytes that are no pattern.
std::vector<std::uint8_t> Program(std::size_t size) {
  std::vector<std::uint8_t> prg = {0x01, 0x08};
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    prg.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  return prg;
}

struct Ended {
  bool caught = false;  // signalled in the middle of its work
  int exitCode = -1;    // -1: it did not exit by itself
};

// Runs `program` with `args`, `answers` on its standard input and its output thrown away. Once
// `underWay` says so, stops it, sends `signal`, lets it go on, and waits for its end. A process
// that ended before it was caught is not signalled. With `again`, the signal is sent once more
// right after it goes on, as `timeout` or a service manager sends it to the process and then to
// its group: it meets the first still being handled.
Ended RunAndSignal(const std::string& program, const std::vector<std::string>& args,
                   const std::string& answers, const std::function<bool(pid_t)>& underWay,
                   int signal, bool again = false) {
  const pid_t pid = test_support::StartWithAnswers(program.c_str(), args, answers, "/dev/null");
  if (pid < 0) return {};

  Ended ended;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return ended;
    }
    if (underWay(pid)) {
      ::kill(pid, SIGSTOP);
      ended.caught = true;
      break;
    }
  }
  if (!ended.caught) ::kill(pid, SIGKILL);
  if (ended.caught && again) {
    // Going on first, so that the second meets the first being handled, not waiting with it.
    ::kill(pid, SIGCONT);
    ::kill(pid, signal);
    ::kill(pid, signal);
  } else if (ended.caught) {
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);
  }
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ended.exitCode = WEXITSTATUS(status);
  return ended;
}

// Tries a few times: a busy machine may let a run end before it was caught.
Ended CaughtRun(const std::function<Ended()>& run) {
  Ended ended;
  for (int attempt = 0; attempt < 5 && !ended.caught; ++attempt) ended = run();
  return ended;
}

std::uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Where process `pid` reads or writes `path`, when it has the file open.
std::optional<std::uint64_t> PositionIn(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(path, ec);
  for (const auto& entry : fs::directory_iterator(proc + "/fd", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) != target) continue;
    std::ifstream info(proc + "/fdinfo/" + entry.path().filename().string());
    std::string key;
    std::uint64_t position = 0;
    if (info >> key >> position && key == "pos:") return position;
  }
  return std::nullopt;
}

// A 60 KB program gives a WAV file of about 50 MB. The same stop delivered twice at once is one
// stop: the second must not end the process while the first completes the file.
TEST(Signals, SigtermDuringAWavTransferCompletesTheFileAndExits143) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "sent twice" : "sent once");
    TempDir dir;
    WriteFile(dir / "big.prg", Program(60000));
    const std::string wav = dir / "big.wav";
    // Polarity, speed, the tape name, no changes, BASIC FILE, start.
    const std::string answers = "n\n0\nBIG\nN\n1\nY\n";
    const Ended ended = CaughtRun([&] {
      fs::remove(wav);
      return RunAndSignal(
          CBMTAPE_TAPEOUT, {dir / "big.prg", "-ow", wav}, answers,
          [&](pid_t) { return SizeOf(wav) > 0; }, SIGTERM, twice);
    });
    ASSERT_TRUE(ended.caught) << "every run ended before it could be signalled";
    EXPECT_EQ(ended.exitCode, 143);
    const auto file = ReadFile(wav);
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(Long(file, 4), file.size() - 8);
    EXPECT_EQ(Long(file, 40), file.size() - 44);
    EXPECT_LT(file.size(), 40'000'000u);  // broken off: the whole tape is longer
    EXPECT_EQ(file.back(), 128);          // the trailer's silence
  }
}

// Output into a pipe nobody reads any more (`tapeout ... | head -1` once head has ended): the
// lines are lost, the tape is not.
TEST(Signals, AClosedOutputPipeEndsNothing) {
  TempDir dir;
  WriteFile(dir / "big.prg", Program(20000));
  const std::string tap = dir / "big.tap";
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  ::close(output[0]);  // no reader from the start
  const std::string program = CBMTAPE_TAPEOUT;
  const std::string prg = dir / "big.prg";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    ::close(output[1]);
    ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this test process does
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(prg.c_str()),
                               const_cast<char*>("-ot"), const_cast<char*>(tap.c_str()), nullptr};
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  const std::string answers = "BIG\nN\n1\nY\n";
  (void)!::write(input[1], answers.data(), answers.size());
  ::close(input[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto file = ReadFile(tap);
  ASSERT_GT(file.size(), 20u + 20000u * 20u);
  EXPECT_EQ(Long(file, 16), file.size() - 20);
}

// An append broken off by Ctrl-C leaves the tape as it was; a new one is completed.
TEST(Signals, SigintDuringAnAppendPutsTheTapeBack) {
  TempDir dir;
  WriteFile(dir / "big.prg", Program(60000));
  WriteFile(dir / "small.prg", Program(100));
  const std::string tap = dir / "tape.tap";
  const std::string answers = "HELLO\nN\n1\nY\n";
  const Ended first = RunAndSignal(
      CBMTAPE_TAPEOUT, {dir / "small.prg", "-ot", tap}, answers, [](pid_t) { return false; },
      SIGINT);
  ASSERT_EQ(first.exitCode, 0);
  const auto before = ReadFile(tap);
  ASSERT_EQ(Long(before, 16), before.size() - 20);

  const Ended ended = CaughtRun([&] {
    WriteFile(tap, before);
    return RunAndSignal(
        CBMTAPE_TAPEOUT, {dir / "big.prg", "-ot", tap}, "a\n" + answers,
        [&](pid_t) { return SizeOf(tap) > before.size(); }, SIGINT);
  });
  ASSERT_TRUE(ended.caught) << "every run ended before it could be signalled";
  EXPECT_EQ(ended.exitCode, 130);
  EXPECT_EQ(ReadFile(tap), before);
}

// SIGHUP (the terminal gone) during a load: what was read is saved, as Esc saves it.
TEST(Signals, SighupDuringALoadSavesWhatWasRead) {
  TempDir dir;
  const auto prg = Program(60000);
  WriteFile(dir / "big.prg", prg);
  const std::string tap = dir / "big.tap";
  ASSERT_EQ(RunAndSignal(
                CBMTAPE_TAPEOUT, {dir / "big.prg", "-ot", tap}, "BIG\nN\n1\nY\n",
                [](pid_t) { return false; }, SIGHUP)
                .exitCode,
            0);
  const std::string out = dir / "back.prg";
  // Well into the program's first copy: past the header pair and a fifth of the data.
  const std::uint64_t underWay = SizeOf(tap) / 4;
  const Ended ended = CaughtRun([&] {
    fs::remove(out);
    return RunAndSignal(
        CBMTAPE_TAPEGET, {out, "60", "-it", tap}, "",
        [&](pid_t pid) { return PositionIn(pid, tap).value_or(0) > underWay; }, SIGHUP);
  });
  ASSERT_TRUE(ended.caught) << "every run ended before it could be signalled";
  EXPECT_EQ(ended.exitCode, 129);
  const auto saved = ReadFile(out);
  ASSERT_GT(saved.size(), 2u);
  // On a busy machine the signal may land only once the first copy is whole (during the repeat):
  // then all of it is saved.
  EXPECT_LE(saved.size(), prg.size());
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), prg.begin()));
}

}  // namespace
