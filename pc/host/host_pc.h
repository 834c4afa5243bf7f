// The host PC a user runs: the terminal for screen and keys (or a plain transcript when standard
// output is not a terminal), the host's files behind the DOS file services.
//
// Screen: drawn from video memory at a bounded rate, so a program may write to it (or flash the
// palette) per pulse at no cost; the last frame is always drawn before an input wait and at the
// end. Keys: terminal bytes decoded to PC key presses; a terminal reports no release, so one is
// made up a little later (long enough for a program that reads port 60h to see the press).
// Answers: with a terminal, typed key by key; otherwise one line per answer from standard input.
// Printer ports: the host's ppdev devices. Timer ticks: delivered from the program's waits, or,
// while a program has a tick handler installed, by a tick thread that keeps them on time. The
// speaker: a square wave on the sound card. The sound card's PCM device: ALSA's, by name.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pc/host/parport.h"
#include "pc/host/render.h"
#include "pc/host/speaker.h"
#include "pc/host/tick_thread.h"
#include "pc/pc.h"

namespace pc::host {

struct HostOptions {
  int inputFd = 0;              // keys and answers
  int outputFd = 1;             // the screen, or the transcript when not a terminal
  PpdevCalls* ppdev = nullptr;  // the kernel's when not set
  std::string parportPrefix = "/dev/parport";
  SoundFactory sound{};  // ALSA's default device when not set
  TickThreadOptions tick{};
  // Plain lines even on a terminal: for a run that only prints (help, the version), whose text
  // should stay in the terminal below the command like any other tool's.
  bool plainOutput = false;
  // Where error and warning messages go as well when the transcript is not on a terminal, and
  // the prompts when the answers are typed on a terminal that does not show the transcript.
  int errorFd = 2;
  // The terminal's colours, and whether it is dumb (TERM=dumb: the plain transcript, even on a
  // terminal); from the environment when not set.
  std::optional<ColourDepth> colours{};
  std::optional<bool> dumbTerminal{};
};

class HostPc : public Backend {
 public:
  HostPc();
  explicit HostPc(HostOptions options);
  ~HostPc() override;

  Pc pc{*this};

  TimerClocks Now() override;
  void Idle(Pc& pc) override;
  std::uint32_t PortsAccessed(Pc& pc, std::uint32_t count) override {
    // A transfer makes millions of port accesses: look at the clock only every so many.
    portAccesses_ += count;
    portAccessTotal_ += count;
    if (portAccesses_ >= kPortAccessesPerCheck) {
      portAccesses_ = 0;
      PortCheck(pc);
    }
    return kPortAccessesPerCheck - 1 - portAccesses_;
  }
  std::optional<std::string> ReadLine(Pc& pc, std::size_t maxLength, const LineEcho& echo) override;
  void WaitUntil(Pc& pc, TimerClocks until) override;
  std::uint8_t ReadPrinterStatus(Pc& pc, int index) override;
  void WritePrinterData(Pc& pc, int index, std::uint8_t value) override;
  void SpeakerWritten(Pc& pc, std::uint8_t value) override;
  void TickVectorChanged(Pc& pc) override;
  std::unique_ptr<PcmPlayback> OpenPcmPlayback(Pc& pc, const std::string& device, PcmFormat format,
                                               std::string& why) override;
  std::unique_ptr<PcmCapture> OpenPcmCapture(Pc& pc, const std::string& device, PcmFormat format,
                                             PcmConversion conversion, std::string& why) override;
  void ConsoleText(std::string_view text) override;
  void Bell() override;
  void ScreenChanged(Pc& pc) override;
  void BeforeModeSet(Pc& pc) override;
  int BeforeExit(Pc& pc, int code) override;

 private:
  static constexpr std::uint32_t kPortAccessesPerCheck = 256;
  void PortCheck(Pc& pc);

  class State;
  std::unique_ptr<State> state_;
  std::uint32_t portAccesses_ = 0;     // since the last check
  std::uint64_t portAccessTotal_ = 0;  // tells a program that polls ports from one that only waits
};

}  // namespace pc::host
