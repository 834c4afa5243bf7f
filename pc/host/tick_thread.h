// The user timer tick on a thread of its own, for as long as a program has a handler installed:
// a printer-port transfer needs each terminal count on time (half-periods down to about 94 us)
// while the program's flow runs, which a poll from the flow cannot give.
//
// The thread waits for each terminal count of channel 0 by spinning on the monotonic clock to
// the absolute moment the timer's reloads give, so lateness never adds up; it runs pinned to a
// core of its own (the program's flow is kept off it) and, where allowed, with the memory locked.
// Real-time scheduling is not used: the kernel throttles a spinning real-time thread for tens of
// milliseconds each second, far worse than the odd preemption.
//
// It checks itself: an edge (a data write to a printer port) more than kLateEdge after its
// terminal count, and, around an edge, ticks lost to a late wake-up or a period in which the
// program's flow did not come by once (so it cannot have handed over the next half-period in
// time) each disturb the signal. A run of disturbed ticks counts as one disturbance.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "pc/host/host_clock.h"
#include "pc/pc.h"

namespace pc::host {

struct TickThreadOptions {
  bool pinToCore = true;
  bool lockMemory = true;
  // Keep the lateness of every edge (nanoseconds), up to this many, for measurements.
  std::size_t latenessLog = 0;
};

struct TickReport {
  std::uint64_t ticks = 0;
  std::uint64_t edges = 0;
  std::uint64_t lateEdges = 0;
  std::uint64_t lostTicks = 0;
  std::uint64_t flowStalls = 0;
  std::uint64_t disturbances = 0;      // runs of disturbed ticks
  std::vector<std::int64_t> lateness;  // per edge, ns, when asked for
};

class TickThread {
 public:
  static constexpr std::chrono::nanoseconds kLateEdge = std::chrono::microseconds(20);

  TickThread(Pc& pc, const HostClock& clock, TickThreadOptions options = {})
      : pc_(pc), clock_(clock), options_(options) {}
  TickThread(const TickThread&) = delete;
  TickThread& operator=(const TickThread&) = delete;
  ~TickThread() { Stop(); }

  // From the program's flow. Start runs `vector` at every tick from now on; Stop returns once the
  // handler has run for the last time, and gives what the thread saw since Start.
  void Start(TickVector vector);
  TickReport Stop();
  bool Running() const { return thread_.joinable(); }

  // Edges put out so far, by every run of the thread: the program is at work while they come.
  std::uint64_t Edges() const { return edgeCount_.load(std::memory_order_relaxed); }
  // The terminal count of the latest edge (0 before the first).
  TimerClocks LastEdge() const { return lastEdge_.load(std::memory_order_relaxed); }
  // The program's flow came by (it calls this from every wait).
  void FlowProgress() { flowBeat_.fetch_add(1, std::memory_order_relaxed); }
  // A data line changed: called right after the device write, on whichever thread made it.
  static void EdgeWritten();
  // The caller is a tick thread.
  static bool OnThisThread();

 private:
  void Run(TickVector vector);
  bool WaitUntil(HostTime deadline);
  void PinAndLock();

  Pc& pc_;
  const HostClock& clock_;
  TickThreadOptions options_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Written by the flow at every wait; a line of its own, so the tick thread's spin does not
  // share it.
  alignas(64) std::atomic<std::uint64_t> flowBeat_{0};
  alignas(64) std::atomic<std::uint64_t> edgeCount_{0};
  std::atomic<TimerClocks> lastEdge_{0};

  TickReport report_;  // the thread's while it runs, the caller's after Stop
  cpu_set_t flowCpus_{};
  bool flowCpusSaved_ = false;
  bool memoryLocked_ = false;
};

}  // namespace pc::host
