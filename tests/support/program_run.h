// A program run as a user runs it from a shell: its answers piped into standard input, standard
// output and error kept in a file of the test's folder, in the environment as it stands.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

struct Ran {
  int exitCode = -1;  // -1: it did not exit by itself (a signal, or killed after `limit`)
  std::string output;
};

// Starts `program` with `args`, `answers` on its standard input (which then ends) and its output
// and errors into `outputPath` (/dev/null to throw them away); -1 when it could not be started.
inline pid_t StartWithAnswers(const char* program, const std::vector<std::string>& args,
                              const std::string& answers, const std::string& outputPath) {
  int input[2];
  if (::pipe(input) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    ::close(input[1]);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  if (pid > 0) (void)!::write(input[1], answers.data(), answers.size());
  ::close(input[1]);
  return pid;
}

// `program` with `args` and `answers` on its standard input. A run that has not ended after
// `limit` is killed rather than holding the tests (a sound card standing in as a file gives frames
// for as long as it is read).
inline Ran RunWithAnswers(const char* program, const std::vector<std::string>& args,
                          const std::string& answers, const TempDir& dir,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  const pid_t pid = StartWithAnswers(program, args, answers, dir / "output.txt");
  if (pid < 0) return {};
  Ran ran;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) ran.exitCode = WEXITSTATUS(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<std::uint8_t> bytes = dir.Read("output.txt");
  ran.output.assign(bytes.begin(), bytes.end());
  return ran;
}

}  // namespace test_support
