#include "pc/host/tick_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "pc/host/threads.h"

namespace pc::host {

namespace {

// Memory locking makes a sanitizer's shadow memory resident: gigabytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Far from its deadline the thread sleeps, waking this long before it to spin the rest.
constexpr auto kSpinLead = std::chrono::microseconds(1000);
constexpr auto kLongestSleep = std::chrono::milliseconds(5);
constexpr auto kStoppedTimerWait = std::chrono::microseconds(200);

thread_local HostTime* tEdgeTime = nullptr;

// The highest CPU the program may use, when it may use more than one: the low ones take most
// of the interrupts.
int ChooseTickCpu(const cpu_set_t& allowed) {
  if (CPU_COUNT(&allowed) < 2) return -1;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return -1;
}

// The CPUs that share a core with `cpu` (its hardware threads), itself included.
cpu_set_t CoreOf(int cpu) {
  cpu_set_t core;
  CPU_ZERO(&core);
  CPU_SET(cpu, &core);
  std::ifstream list("/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                     "/topology/thread_siblings_list");
  std::string ranges;
  if (!std::getline(list, ranges)) return core;
  // "2,14" or "2-3"
  std::size_t at = 0;
  while (at < ranges.size()) {
    std::size_t used = 0;
    const int first = std::stoi(ranges.substr(at), &used);
    at += used;
    int last = first;
    if (at < ranges.size() && ranges[at] == '-') {
      last = std::stoi(ranges.substr(at + 1), &used);
      at += used + 1;
    }
    for (int c = first; c <= last && c < CPU_SETSIZE; ++c) CPU_SET(c, &core);
    if (at < ranges.size() && ranges[at] == ',') ++at;
  }
  return core;
}

// Locking every page is allowed to the privileged and to an unlimited lock limit; a future
// allocation past a smaller limit would fail, so then only what is mapped now is locked.
bool LockMemory() {
  if (kSanitized) return false;
  rlimit limit{};
  const bool unlimited = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
  const int flags = geteuid() == 0 || unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT;
  return mlockall(flags) == 0;
}

}  // namespace

void TickThread::EdgeWritten() {
  if (tEdgeTime != nullptr) *tEdgeTime = HostClock::Now();
}

bool TickThread::OnThisThread() {
  return tEdgeTime != nullptr;
}

void TickThread::Start(TickVector vector) {
  Stop();
  stop_ = false;
  report_ = TickReport{};
  report_.lateness.reserve(options_.latenessLog);
  int cpu = -1;
  if (options_.pinToCore && sched_getaffinity(0, sizeof flowCpus_, &flowCpus_) == 0) {
    flowCpusSaved_ = true;
    cpu = ChooseTickCpu(flowCpus_);
  }
  if (options_.lockMemory) memoryLocked_ = LockMemory();
  StartQuietThread(thread_, [this, vector, cpu] {
    if (cpu >= 0) {
      cpu_set_t own;
      CPU_ZERO(&own);
      CPU_SET(cpu, &own);
      pthread_setaffinity_np(pthread_self(), sizeof own, &own);
    }
    Run(vector);
  });
  if (cpu >= 0) {
    // The flow spins too while it waits for a tick: not on the tick thread's core.
    cpu_set_t flow = flowCpus_;
    const cpu_set_t core = CoreOf(cpu);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &core)) CPU_CLR(c, &flow);
    }
    if (CPU_COUNT(&flow) > 0) sched_setaffinity(0, sizeof flow, &flow);
  }
}

TickReport TickThread::Stop() {
  if (!thread_.joinable()) return {};
  stop_ = true;
  thread_.join();
  if (flowCpusSaved_) sched_setaffinity(0, sizeof flowCpus_, &flowCpus_);
  flowCpusSaved_ = false;
  if (memoryLocked_) munlockall();
  memoryLocked_ = false;
  return std::move(report_);
}

bool TickThread::WaitUntil(HostTime deadline) {
  for (;;) {
    const HostTime now = HostClock::Now();
    if (now >= deadline) return true;
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (deadline - now > 2 * kSpinLead) {
      std::this_thread::sleep_for(
          std::min<HostTime::duration>(deadline - now - kSpinLead, kLongestSleep));
      continue;
    }
    CpuRelax();
  }
}

void TickThread::Run(TickVector vector) {
  if (memoryLocked_) {
    // Its stack resident before the first deadline, not faulted in at one.
    volatile char stack[64 * 1024];
    std::memset(const_cast<char*>(stack), 0, sizeof stack);
  }
  HostTime edgeTime{};
  tEdgeTime = &edgeTime;
  std::uint64_t lastBeat = flowBeat_.load(std::memory_order_relaxed);
  bool previousEdge = false;
  bool previousDisturbed = false;
  while (!stop_.load(std::memory_order_relaxed)) {
    const TimerClocks next = pc_.TickThreadNextTick();
    if (next == IntervalTimer::kNever) {
      std::this_thread::sleep_for(kStoppedTimerWait);
      continue;
    }
    const HostTime deadline = clock_.ToTime(next);
    if (!WaitUntil(deadline)) break;
    while (!pc_.TickThreadMayInterrupt()) {  // the flow has interrupts off: the tick waits
      if (stop_.load(std::memory_order_relaxed)) break;
      CpuRelax();
    }
    edgeTime = HostTime::min();
    const std::uint64_t passed = pc_.TickThreadInterrupt(vector, clock_.NowClocks());
    if (passed == 0) continue;  // the flow reprogrammed the timer meanwhile
    ++report_.ticks;
    bool disturbed = false;
    const bool edge = edgeTime != HostTime::min();
    // Lost ticks and a missing flow matter only where the signal runs: not while the program
    // waits for the recorder, nor in the pauses between blocks.
    const bool signal = edge || previousEdge;
    if (passed > 1 && signal) {
      report_.lostTicks += passed - 1;
      disturbed = true;
    }
    if (edge) {
      lastEdge_.store(next, std::memory_order_relaxed);
      edgeCount_.fetch_add(1, std::memory_order_relaxed);
      ++report_.edges;
      const auto late = edgeTime - deadline;
      if (report_.lateness.size() < options_.latenessLog) {
        report_.lateness.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(late).count());
      }
      if (late > kLateEdge) {
        ++report_.lateEdges;
        disturbed = true;
      }
    }
    const std::uint64_t beat = flowBeat_.load(std::memory_order_relaxed);
    if (beat == lastBeat && signal) {
      ++report_.flowStalls;
      disturbed = true;
    }
    lastBeat = beat;
    if (disturbed && !previousDisturbed) ++report_.disturbances;
    previousDisturbed = disturbed;
    previousEdge = edge;
  }
  tEdgeTime = nullptr;
}

}  // namespace pc::host
