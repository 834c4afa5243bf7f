#include "pc/sim/sim_pc.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace pc::sim {

namespace {

constexpr TimerClocks kNever = IntervalTimer::kNever;
// An idle wait with nothing due lets at most this much time pass (about 1 ms), so a loop that
// polls something other than the events (a port, the clock) still sees time go by in small steps.
constexpr TimerClocks kIdleStep = kTimerInputClock / 1000;

}  // namespace

void VirtualRecorder::PlayPulses(std::vector<TimerClocks> lengths, TimerClocks start) {
  playback = std::move(lengths);
  playbackStart = start;
  cursor_ = 0;
  cursorStart_ = start;
  playedEdges_.clear();
}

void VirtualRecorder::PlayEdges(std::vector<RecordedEdge> recorded, TimerClocks delay) {
  playedEdges_ = std::move(recorded);
  edgeDelay_ = delay;
  edgeCursor_ = 0;
  playback.clear();
}

bool VirtualRecorder::SignalAt(TimerClocks now) {
  if (!playedEdges_.empty()) {
    while (edgeCursor_ < playedEdges_.size() &&
           playedEdges_[edgeCursor_].time + edgeDelay_ <= now) {
      ++edgeCursor_;
    }
    return edgeCursor_ == 0 ? !playedEdges_.front().level : playedEdges_[edgeCursor_ - 1].level;
  }
  if (playback.empty() || now < playbackStart) return false;
  if (cursorStart_ < playbackStart) {  // playback set up by assigning the fields directly
    cursor_ = 0;
    cursorStart_ = playbackStart;
  }
  while (cursor_ < playback.size() && now >= cursorStart_ + playback[cursor_]) {
    cursorStart_ += playback[cursor_];
    ++cursor_;
  }
  if (cursor_ >= playback.size()) return false;
  return (now - cursorStart_) * 2 < playback[cursor_];
}

namespace {

std::pair<std::uint64_t, std::uint64_t> IdOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

}  // namespace

void SimFileLocks::Hold(const std::string& path, TimerClocks until,
                        std::function<void()> beforeRelease) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  held_[IdOf(st)] = Holder{false, -1, until, std::move(beforeRelease)};
}

bool SimFileLocks::ProgramHolds(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto it = held_.find(IdOf(st));
  return it != held_.end() && it->second.program;
}

std::uint16_t SimFileLocks::TryLock(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kDosInvalidHandle;
  const FileId id = IdOf(st);
  if (const auto it = held_.find(id); it != held_.end()) {
    Holder& holder = it->second;
    if (holder.program) return holder.fd == fd ? kDosOk : kDosLockViolation;
    if (now_ < holder.until) return kDosLockViolation;
    // Its last work, then the other program lets go.
    if (holder.beforeRelease) holder.beforeRelease();
    held_.erase(it);
  }
  held_[id] = Holder{true, fd, 0, {}};
  return kDosOk;
}

void SimFileLocks::Unlock(int fd) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->second.program && it->second.fd == fd) {
      held_.erase(it);
      return;
    }
  }
}

SimPc::SimPc() {
  SetPrinterPorts({kLpt1Base});
  pc.Files().UseLocks(&fileLocks);
}

void SimPc::Advance(TimerClocks clocks) {
  pc.SettlePortAccesses();
  RunUntil(now + clocks);
}

TimerClocks SimPc::NextEvent() const {
  TimerClocks next = std::min(pc.timer.PendingTerminalCount(), timeLimit + 1);
  if (nextTimedKey_ < timedKeys_.size()) next = std::min(next, timedKeys_[nextTimedKey_].time);
  return next;
}

void SimPc::RunUntil(TimerClocks time) {
  if (running_) {  // a tick handler's own port accesses: the outer walk goes on after it
    now = std::max(now, time);
    return;
  }
  pc.SettlePortAccesses();  // a test moving time between the program's port accesses
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(running_);

  IntervalTimer& timer = pc.timer;
  for (;;) {
    if (timer.TerminalCounts() > ticksDelivered_) {
      ++ticksDelivered_;
      pc.TimerInterrupt();
      continue;
    }
    const TimerClocks tick = timer.PendingTerminalCount();
    const TimerClocks key =
        nextTimedKey_ < timedKeys_.size() ? timedKeys_[nextTimedKey_].time : kNever;
    const TimerClocks next = std::min(tick, key);
    if (next > time) break;
    // Each event happens at its own time, or as soon after it as a handler has let the clock get.
    now = std::max(now, next);
    if (tick <= key) {
      if (timer.AdvanceTo(std::max(tick, now)) == 0 && timer.PendingTerminalCount() == tick) break;
    } else {
      const TimedKey& due = timedKeys_[nextTimedKey_++];
      if (due.stopCode != 0) {
        (void)pc.RequestStop(due.stopCode);  // one the program does not take is simply lost
      } else {
        pc.KeyEvent(due.key.scanCode, due.key.ascii, due.key.pressed);
      }
    }
  }
  now = std::max(now, time);
  nextEvent_ = NextEvent();
  timerGeneration_ = timer.Generation();
  if (now > timeLimit) pc.Exit(kExitTimeLimit);
}

std::uint32_t SimPc::PortsAccessed(Pc& /*pc*/, std::uint32_t count) {
  now += portAccessCost * count;
  if (now >= nextEvent_ || pc.timer.Generation() != timerGeneration_) RunUntil(now);
  // A tick handler's accesses only cost time; the walk it runs in grants the next ones.
  if (running_ || nextEvent_ <= now) return 0;
  constexpr TimerClocks kMostGranted = std::numeric_limits<std::uint32_t>::max() / 2;
  if (portAccessCost == 0) return kMostGranted;
  // The access that reaches the next event must be reported before it takes effect. (A division
  // costs more than the rest of a report, and the cost is nearly always 1.)
  const TimerClocks room = nextEvent_ - now - 1;
  return static_cast<std::uint32_t>(
      std::min(portAccessCost == 1 ? room : room / portAccessCost, kMostGranted));
}

void SimPc::Idle(Pc& /*pc*/) {
  if (pc.bda.KeyBufferEmpty() && !queuedKeys_.empty()) {
    const ScriptedKey k = queuedKeys_.front();
    queuedKeys_.pop_front();
    pc.KeyEvent(k.scanCode, k.ascii, k.pressed);
    return;
  }
  const TimerClocks next = NextEvent();
  const TimerClocks step = next > now ? std::min(next - now, kIdleStep) : 1;
  RunUntil(now + step);
}

void SimPc::KeyAt(TimerClocks time, ScriptedKey key) {
  Schedule({time, key});
}

void SimPc::StopAt(TimerClocks time, int exitCode) {
  Schedule({time, {}, exitCode});
}

void SimPc::Schedule(TimedKey entry) {
  pc.SettlePortAccesses();  // it may be due before the accesses granted so far are used up
  const auto later = std::upper_bound(
      timedKeys_.begin() + static_cast<std::ptrdiff_t>(nextTimedKey_), timedKeys_.end(), entry.time,
      [](TimerClocks t, const TimedKey& k) { return t < k.time; });
  timedKeys_.insert(later, entry);
  nextEvent_ = std::min(nextEvent_, entry.time);
}

void SimPc::QueueKey(ScriptedKey key) {
  queuedKeys_.push_back(key);
}

void SimPc::TypeKey(std::uint8_t scanCode, std::uint8_t ascii) {
  QueueKey({scanCode, ascii, true});
  QueueKey({scanCode, ascii, false});
}

void SimPc::Answer(std::string line) {
  answers_.push_back(std::move(line));
}

void SimPc::Answers(std::initializer_list<std::string> lines) {
  for (const auto& l : lines) Answer(l);
}

void SimPc::SetPrinterPorts(std::vector<std::uint16_t> bases) {
  pc.bda.printerBase.fill(0);
  for (std::size_t i = 0; i < bases.size() && i < pc.bda.printerBase.size(); ++i) {
    pc.bda.printerBase[i] = bases[i];
  }
}

std::optional<std::string> SimPc::ReadLine(Pc& p, std::size_t maxLength, const LineEcho& echo) {
  if (answers_.empty()) {
    if (inputEnds) return std::nullopt;
    p.Exit(kExitOutOfInput);
  }
  std::string line = std::move(answers_.front());
  answers_.pop_front();
  if (line.size() > maxLength) line.resize(maxLength);
  if (echo) echo(line);
  transcript += line;
  transcript += '\n';
  return line;
}

std::uint8_t SimPc::ReadPrinterStatus(Pc& /*pc*/, int index) {
  VirtualRecorder& recorder = recorders_[index];
  std::uint8_t status = kIdleStatusBits;
  if (!recorder.keysDown) status |= kStatusSense;
  if (recorder.SignalAt(now)) status |= kStatusTapeSignal;
  return status;
}

void SimPc::WritePrinterData(Pc& /*pc*/, int index, std::uint8_t value) {
  if (((value ^ lastData_[index]) & kDataTapeLine) != 0) {
    recorders_[index].edges.push_back({now, (value & kDataTapeLine) != 0});
  }
  lastData_[index] = value;
}

}  // namespace pc::sim
