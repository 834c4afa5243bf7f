// A ppdev stand-in: devices by path, scripted answers, and a log of every call. The tick thread
// writes data while the test's thread looks, so everything is behind one lock.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pc/host/parport.h"

namespace pc::host::testing {

struct FakeDevice {
  int openError = 0;       // errno the open gives, or 0
  int exclusiveClaim = 0;  // errno a claim after PPEXCL gives, or 0
  int sharedClaim = 0;     // errno a claim without it gives, or 0
  std::uint8_t status = 0x7F;
  // When set, the status register as a function of the time (a signal on the line).
  std::function<std::uint8_t()> statusNow{};
};

struct DataWrite {
  std::chrono::steady_clock::time_point time;
  std::uint8_t value;
};

class FakePpdev final : public PpdevCalls {
 public:
  void Add(const std::string& path, FakeDevice device = {}) {
    const std::lock_guard lock(mutex_);
    devices_[path] = std::move(device);
  }

  int Open(const char* path) override {
    const std::lock_guard lock(mutex_);
    Log("open " + std::string(path));
    const auto it = devices_.find(path);
    if (it == devices_.end()) return -ENOENT;
    if (it->second.openError != 0) return -it->second.openError;
    const int fd = nextFd_++;
    open_[fd] = {path, false};
    return fd;
  }
  int Close(int fd) override {
    const std::lock_guard lock(mutex_);
    Log("close " + Name(fd));
    open_.erase(fd);
    return 0;
  }
  int Exclusive(int fd) override {
    const std::lock_guard lock(mutex_);
    Log("exclusive " + Name(fd));
    open_[fd].exclusive = true;
    return 0;
  }
  int Claim(int fd) override {
    const std::lock_guard lock(mutex_);
    const OpenFile& file = open_[fd];
    const FakeDevice& device = devices_[file.path];
    const int error = file.exclusive ? device.exclusiveClaim : device.sharedClaim;
    Log(std::string(error == 0 ? "claim " : "refused ") + Name(fd));
    return -error;
  }
  int Release(int fd) override {
    const std::lock_guard lock(mutex_);
    Log("release " + Name(fd));
    return 0;
  }
  int WriteData(int fd, std::uint8_t value) override {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    writes_[open_[fd].path].push_back({now, value});
    return 0;
  }
  int ReadStatus(int fd, std::uint8_t& value) override {
    std::function<std::uint8_t()> signal;
    {
      const std::lock_guard lock(mutex_);
      const FakeDevice& device = devices_[open_[fd].path];
      signal = device.statusNow;
      value = device.status;
      ++statusReads_;
    }
    if (signal) value = signal();
    return 0;
  }

  std::vector<std::string> Calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<DataWrite> Writes(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return writes_[path];
  }
  std::uint64_t StatusReads() {
    const std::lock_guard lock(mutex_);
    return statusReads_;
  }

 private:
  struct OpenFile {
    std::string path;
    bool exclusive = false;
  };
  std::string Name(int fd) { return open_.count(fd) ? open_[fd].path : "?"; }
  void Log(std::string call) { calls_.push_back(std::move(call)); }

  std::mutex mutex_;
  std::map<std::string, FakeDevice> devices_;
  std::map<int, OpenFile> open_;
  std::map<std::string, std::vector<DataWrite>> writes_;
  std::vector<std::string> calls_;
  std::uint64_t statusReads_ = 0;
  int nextFd_ = 3;
};

}  // namespace pc::host::testing
