#include "pc/sim/sim_pc.h"

namespace pc::sim {

SimPc::SimPc() {}
void SimPc::Advance(TimerClocks clocks) { now += clocks; }
void SimPc::KeyAt(TimerClocks time, ScriptedKey key) { timedKeys_.push_back({time, key}); }
void SimPc::QueueKey(ScriptedKey key) { queuedKeys_.push_back(key); }
void SimPc::TypeKey(std::uint8_t scanCode, std::uint8_t ascii) {
  QueueKey({scanCode, ascii, true});
  QueueKey({scanCode, ascii, false});
}
void SimPc::Answer(std::string line) { answers_.push_back(std::move(line)); }
void SimPc::Answers(std::initializer_list<std::string> lines) {
  for (const auto& l : lines) Answer(l);
}
void SimPc::SetPrinterPorts(std::vector<std::uint16_t>) {}
void SimPc::Idle(Pc&) { Advance(1); }
void SimPc::PortAccessed(Pc&) { Advance(portAccessCost); }
std::string SimPc::ReadLine(Pc& p, std::size_t, const LineEcho&) {
  if (answers_.empty()) p.Exit(kExitOutOfInput);
  std::string line = answers_.front();
  answers_.pop_front();
  return line;
}
std::uint8_t SimPc::ReadPrinterStatus(Pc&, int) { return 0xFF; }
void SimPc::WritePrinterData(Pc&, int, std::uint8_t) {}
void VirtualRecorder::PlayPulses(std::vector<TimerClocks> lengths, TimerClocks start) {
  playback = std::move(lengths);
  playbackStart = start;
}

}  // namespace pc::sim
