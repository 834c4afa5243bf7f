// The host PC a user runs: the terminal for screen and keys (or a plain transcript when standard
// output is not a terminal), the host's files behind the DOS file services.
#pragma once

#include "pc/pc.h"

namespace pc::host {

class HostPc : public Backend {
 public:
  HostPc();
  ~HostPc() override;

  Pc pc{*this};

  TimerClocks Now() override;
  void Idle(Pc& pc) override;
  void PortAccessed(Pc& pc) override;
  std::string ReadLine(Pc& pc, std::size_t maxLength, const LineEcho& echo) override;
  std::uint8_t ReadPrinterStatus(Pc& pc, int index) override;
  void ConsoleText(std::string_view text) override;
  void Bell() override;
  void ScreenChanged(Pc& pc) override;
  void BeforeExit(Pc& pc, int code) override;
};

}  // namespace pc::host
