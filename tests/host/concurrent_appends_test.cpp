// Both programs as users run them, several at once, all appending to the same file: tapeouts to
// one TAP file, tapegets to one T64 image. Each append holds the file's lock, so none writes
// behind an end that another has already moved, and afterwards every program is there, whole.
//
// The runs are started together: each waits for its answers, which are written to all of them
// only once every process exists, so their appends meet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/program_files.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRuns = 6;

// A PRG at $0801 of `size` bytes that are no pattern, different for every `seed`.
Bytes Program(std::size_t size, std::uint32_t seed) {
  Bytes prg = {0x01, 0x08};
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    prg.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  return prg;
}

struct ProgramRun {
  std::vector<std::string> args;
  std::string answers;
  std::string log;  // its transcript
};

// Starts every run, then gives each its answers, and waits for all of them: their exit codes, or
// -1 for one that did not end by itself within a minute.
std::vector<int> RunTogether(const std::string& program, const std::vector<ProgramRun>& runs) {
  std::vector<pid_t> pids;
  std::vector<int> inputs;
  for (const ProgramRun& run : runs) {
    int input[2];
    if (::pipe(input) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::close(input[0]);
      ::close(input[1]);
      const int log = ::open(run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    pids.push_back(pid);
    inputs.push_back(input[1]);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    (void)!::write(inputs[i], runs[i].answers.data(), runs[i].answers.size());
    ::close(inputs[i]);
  }
  std::vector<int> codes(runs.size(), -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::size_t left = pids.size();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      if (pids[i] > 0 && ::waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pids[i] = 0;
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const pid_t pid : pids) {
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return codes;
}

std::string Transcripts(const std::vector<ProgramRun>& runs) {
  std::string all;
  for (const ProgramRun& run : runs) {
    std::ifstream in(run.log);
    all += "--- " + run.log + "\n" +
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// Every entry of the image: the program of its name, whole, where its offset says, and no two
// entries sharing a byte.
void ExpectEveryProgram(const Bytes& image, const std::map<std::string, Bytes>& programs) {
  const common::T64Directory dir = common::ParseT64Directory(image);
  ASSERT_EQ(dir.header.UsedEntries(), programs.size());
  std::map<std::string, int> seen;
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < programs.size(); ++k) {
    const common::T64Entry& e = dir.entries[k];
    std::string name = e.Name();
    name.erase(name.find_last_not_of(' ') + 1);
    SCOPED_TRACE(name);
    ++seen[name];
    const auto it = programs.find(name);
    ASSERT_NE(it, programs.end());
    const Bytes& prg = it->second;
    EXPECT_EQ(e.Start(), 0x0801);
    ASSERT_EQ(e.End() - e.Start(), prg.size() - 2);
    ASSERT_LE(e.DataOffset() + prg.size() - 2, image.size());
    EXPECT_TRUE(std::equal(prg.begin() + 2, prg.end(), image.begin() + e.DataOffset()));
    total += prg.size() - 2;
  }
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  // Entries that share bytes would leave the image shorter than all of them together.
  EXPECT_EQ(image.size(), common::kT64HeaderSize + common::kT64EntrySize * 30 + total);
}

// Tapeouts appending to one TAP file at once: read back, the tape holds every program.
TEST(ConcurrentAppends, TapeoutsAppendingToOneTapLoseNoProgram) {
  TempDir dir;
  const std::string tap = dir / "all.tap";
  std::map<std::string, Bytes> programs;
  std::vector<ProgramRun> runs;
  for (int i = 0; i <= kRuns; ++i) {
    const std::string name = "PROG" + std::to_string(i);
    programs[name] =
        Program(3000 + 100 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i));
    const std::string prg = dir.Write(name + ".prg", programs[name]);
    // The tape name, no changes, BASIC FILE, start; the others append to the first's tape.
    runs.push_back(
        {{prg, "-ot", tap}, (i == 0 ? "" : "A\n") + name + "\nN\n1\nY\n", dir / (name + ".log")});
  }
  const std::vector<ProgramRun> first(runs.begin(), runs.begin() + 1);
  ASSERT_EQ(RunTogether(CBMTAPE_TAPEOUT, first), std::vector<int>{0}) << Transcripts(first);
  const std::vector<ProgramRun> appends(runs.begin() + 1, runs.end());
  EXPECT_EQ(RunTogether(CBMTAPE_TAPEOUT, appends), std::vector<int>(kRuns, 0))
      << Transcripts(appends);

  // Every program of the tape into a new image: default title, 30 entries.
  const std::vector<ProgramRun> back = {
      {{dir / "back.t64", "60", "-it", tap}, "\n\n", dir / "back.log"}};
  EXPECT_EQ(RunTogether(CBMTAPE_TAPEGET, back), std::vector<int>{0}) << Transcripts(back);
  ExpectEveryProgram(dir.Read("back.t64"), programs);
}

// Tapegets adding to one new T64 image at once, two programs each: every entry is there, at its
// own offset, with its own bytes, and the image was made once.
TEST(ConcurrentAppends, TapegetsAddingToOneImageLoseNoEntry) {
  TempDir dir;
  const std::string image = dir / "all.t64";
  std::map<std::string, Bytes> programs;
  std::vector<ProgramRun> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::string tap = dir / ("tape" + std::to_string(i) + ".tap");
    for (int p = 0; p < 2; ++p) {
      const std::string name = "T" + std::to_string(i) + "P" + std::to_string(p);
      programs[name] = Program(500 + 50 * static_cast<std::size_t>(i) + static_cast<std::size_t>(p),
                               static_cast<std::uint32_t>(10 * i + p));
      const std::string prg = dir.Write(name + ".prg", programs[name]);
      const std::vector<ProgramRun> make = {
          {{prg, "-ot", tap}, (p == 0 ? "" : "A\n") + name + "\nN\n1\nY\n", dir / "make.log"}};
      ASSERT_EQ(RunTogether(CBMTAPE_TAPEOUT, make), std::vector<int>{0}) << Transcripts(make);
    }
    // A run that finds the image missing makes it: the default title and 30 entries.
    runs.push_back({{image, "60", "-it", tap}, "\n\n", dir / ("get" + std::to_string(i) + ".log")});
  }
  EXPECT_EQ(RunTogether(CBMTAPE_TAPEGET, runs), std::vector<int>(kRuns, 0)) << Transcripts(runs);
  ExpectEveryProgram(dir.Read("all.t64"), programs);
}

}  // namespace
