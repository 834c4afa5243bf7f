#include "pc/host/host_pc.h"

#include <chrono>
#include <iostream>

namespace pc::host {

HostPc::HostPc() {}
HostPc::~HostPc() {}
TimerClocks HostPc::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<TimerClocks>(ns) * kTimerInputClock / 1000000000ULL;
}
void HostPc::Idle(Pc&) {}
void HostPc::PortAccessed(Pc&) {}
std::string HostPc::ReadLine(Pc&, std::size_t, const LineEcho&) {
  std::string line;
  std::getline(std::cin, line);
  return line;
}
std::uint8_t HostPc::ReadPrinterStatus(Pc&, int) { return 0xFF; }
void HostPc::ConsoleText(std::string_view text) { std::cout << text; }
void HostPc::Bell() {}
void HostPc::ScreenChanged(Pc&) {}
void HostPc::BeforeExit(Pc&, int) { std::cout.flush(); }

}  // namespace pc::host
