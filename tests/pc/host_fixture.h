// A host PC for tests: answers from a pipe holding `input` (then its end), the transcript into a
// temporary file, printer ports from a fake ppdev, and no core pinning or memory locking.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "pc/host/host_pc.h"
#include "pc/ports.h"
#include "tests/pc/fake_ppdev.h"

namespace pc::host::testing {

inline constexpr const char* kFakePortPrefix = "/fake/parport";

inline std::string FakePortPath(int n) {
  return kFakePortPrefix + std::to_string(n);
}

class TestHost {
 public:
  explicit TestHost(FakePpdev& ppdev, const std::string& input = {}, SoundFactory sound = {}) {
    int fds[2];
    if (pipe(fds) == 0) {
      if (!input.empty()) (void)!write(fds[1], input.data(), input.size());
      close(fds[1]);
      inputFd_ = fds[0];
    }
    output_ = std::tmpfile();
    HostOptions options;
    options.inputFd = inputFd_;
    options.outputFd = fileno(output_);
    options.errorFd = options.outputFd;  // the messages once, in the transcript
    options.ppdev = &ppdev;
    options.parportPrefix = kFakePortPrefix;
    // Without a sound factory the speaker finds no device.
    options.sound = sound ? std::move(sound) : SoundFactory([] { return nullptr; });
    options.tick.pinToCore = false;
    options.tick.lockMemory = false;
    host_ = std::make_unique<HostPc>(options);
  }
  ~TestHost() {
    host_.reset();
    if (inputFd_ >= 0) close(inputFd_);
    std::fclose(output_);
  }

  HostPc& host() { return *host_; }
  Pc& pc() { return host_->pc; }
  int Run(const std::function<void()>& body) { return RunProgram(host_->pc, body); }

  // The transcript so far; the host is finished first, as at the end of a run.
  std::string Output() {
    (void)host_->BeforeExit(host_->pc, kExitOk);
    std::string text;
    std::rewind(output_);
    for (int c; (c = std::fgetc(output_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  // Ends the host (ports released, threads stopped) before the test looks at the fake.
  void End() { host_.reset(); }

 private:
  int inputFd_ = -1;
  std::FILE* output_ = nullptr;
  std::unique_ptr<HostPc> host_;
};

}  // namespace pc::host::testing
