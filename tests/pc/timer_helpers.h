// Test helpers for programming timer channel 0 and logging the ticks it delivers.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/sim/sim_pc.h"

namespace pc_test {

inline void LoadRate(pc::Pc& p, std::uint16_t count) {
  p.Out(pc::kPortTimerMode, pc::kTimerModeChannel0Rate);
  p.Out(pc::kPortTimer0, static_cast<std::uint8_t>(count));
  p.Out(pc::kPortTimer0, static_cast<std::uint8_t>(count >> 8));
}

// The simulated time of every user tick, for a tick vector whose context is the log.
struct TickLog {
  std::vector<pc::TimerClocks> times;
  pc::sim::SimPc* sim = nullptr;
};

inline void RecordTick(void* context) {
  auto* log = static_cast<TickLog*>(context);
  log->times.push_back(log->sim->now);
}

}  // namespace pc_test
