// The host's time as the stand-in PC counts it: timer input clocks since the host PC started, on
// the monotonic clock, and back, for the threads that wait for a given count.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <chrono>
#include <cstdint>
#include <ctime>

#include "pc/devices.h"
#include "pc/ports.h"

namespace pc::host {

using HostTime = std::chrono::steady_clock::time_point;

inline constexpr std::int64_t kNanosPerSecond = 1000000000;

// The monotonic clock in nanoseconds, read with clock_gettime itself: safe in a signal handler,
// which steady_clock does not promise to be.
inline std::int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
}

class HostClock {
 public:
  HostClock() : start_(std::chrono::steady_clock::now()) {}
  explicit HostClock(HostTime start) : start_(start) {}

  static HostTime Now() { return std::chrono::steady_clock::now(); }

  TimerClocks ToClocks(HostTime t) const {
    if (t <= start_) return 0;
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count());
    // Split so the product cannot overflow however long the program runs.
    return ns / kNanosPerSecond * kTimerInputClock +
           ns % kNanosPerSecond * kTimerInputClock / kNanosPerSecond;
  }
  TimerClocks NowClocks() const { return ToClocks(Now()); }

  // The first moment at which the count has reached `clocks` (rounded up, so that ToClocks of it
  // gives `clocks` again).
  HostTime ToTime(TimerClocks clocks) const {
    const std::uint64_t ns =
        clocks / kTimerInputClock * kNanosPerSecond +
        (clocks % kTimerInputClock * kNanosPerSecond + kTimerInputClock - 1) / kTimerInputClock;
    return start_ + std::chrono::nanoseconds(ns);
  }

  HostTime Start() const { return start_; }

 private:
  HostTime start_;
};

}  // namespace pc::host
