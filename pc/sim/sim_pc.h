// The simulated PC for tests: deterministic time in timer input clocks, scripted keys and answer
// lines, a virtual recorder on each printer port, and the screen and palette open to inspection.
#pragma once

#ifndef CBMTAPE_LINKS_PC_SIM
#error "pc/sim is the simulated back end: only targets that link cbm_pc_sim include it"
#endif

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/pc.h"

namespace pc::sim {

// A run that asks for more input than the test scripted ends with this code, so a test sees the
// extra question instead of hanging.
inline constexpr int kExitOutOfInput = 90;
// A run whose simulated time passes `SimPc::timeLimit` ends with this code.
inline constexpr int kExitTimeLimit = 91;

struct RecordedEdge {
  TimerClocks time;
  bool level;  // the data line's level after the edge
};

// The cassette recorder behind one printer port.
struct VirtualRecorder {
  // Every change of the port's tape data line (bit 1), with its time.
  std::vector<RecordedEdge> edges;
  // Pulses played onto status bit 6 from `start` on: each entry is one pulse's length in timer
  // clocks, the line high for its first half and low for its second.
  void PlayPulses(std::vector<TimerClocks> lengths, TimerClocks start);
  // Levels played onto status bit 6 as recorded (another port's `edges`, say), each edge
  // `delay` clocks after its recorded time; before the first edge the line is at the opposite
  // level, after the last it stays.
  void PlayEdges(std::vector<RecordedEdge> recorded, TimerClocks delay);
  bool keysDown = false;  // status bit 5 reads 0 while true

  std::vector<TimerClocks> playback;
  TimerClocks playbackStart = 0;

  // The level of status bit 6 at `now`. Without anything played, before the train and after it,
  // the line is low. Time only moves forward, so each search resumes where the last stopped.
  bool SignalAt(TimerClocks now);

 private:
  std::size_t cursor_ = 0;
  TimerClocks cursorStart_ = 0;
  std::vector<RecordedEdge> playedEdges_;
  TimerClocks edgeDelay_ = 0;
  std::size_t edgeCursor_ = 0;
};

// Status register bits a real idle port reads besides the recorder's two lines: the three
// unused bits, no error and selected high, busy (inverted) low.
inline constexpr std::uint8_t kIdleStatusBits = 0x1F;

// The sound card: playback that plays in simulated time and keeps what was heard, capture of
// scripted frames; gaps, a failing device and a missing one under the test's control.
struct SimSoundCard {
  bool present = true;
  std::string missingReason = "no sound card in this PC";  // what the open gives without one
  // The formats the card works in, playback and capture alike; with `converts`, a capture that
  // allows conversions gets any other format too, as from a default device that converts for it.
  std::vector<PcmFormat> formats = {{44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
  bool converts = false;

  // Playback. It starts with the first frame taken; a buffer that runs dry while it plays is an
  // underrun, counted, and it starts again with the next frame.
  std::size_t bufferFrames = 4410;  // 100 ms at 44.1 kHz
  // Frames heard at which the card starves as if the program had been held up: each counts an
  // underrun (the frames still play).
  std::vector<std::uint64_t> underrunsAt;
  // After this many frames taken the device goes away: it takes nothing more and says why.
  std::uint64_t failAfterFrames = ~std::uint64_t{0};
  std::string failure = "the device went away";
  // The device name the program opened last, what it opened it for, every frame heard (a frame
  // dropped before it was heard is not), the time the first was heard at, and the most frames the
  // buffer held at once.
  std::string device;
  PcmFormat playbackFormat{};
  std::vector<std::int16_t> played;
  TimerClocks playbackStart = 0;
  std::size_t mostQueued = 0;
  // The time frame `frame` of `played` was heard, for a playback without gaps.
  TimerClocks HeardAt(std::uint64_t frame) const;

  // Capture: the line carries these frames (interleaved in the opened format's channels) from the
  // first read on, then silence. The program reads what has come in by the simulated time; frames
  // it leaves longer than the buffer holds are lost, an overrun.
  std::vector<std::int16_t> capture;
  std::size_t captureBufferFrames = 22050;  // 0.5 s at 44.1 kHz
  // Frames come in at which the program is taken to have fallen behind: each counts an overrun
  // and loses `overrunLoss` frames there.
  std::vector<std::uint64_t> overrunsAt;
  std::size_t overrunLoss = 2205;
  // After this many frames read the device goes away (saying `failure`): it gives nothing more.
  std::uint64_t captureFailAfterFrames = ~std::uint64_t{0};
  PcmFormat captureFormat{};
  PcmConversion captureConversion = PcmConversion::Allowed;  // what the last open allowed
};

struct ScriptedKey {
  std::uint8_t scanCode;
  std::uint8_t ascii;
  bool pressed;
};

// The simulated PC's file locks, kept here rather than by the host: the program's own, and those
// a test gives to another program, which holds a file for a while.
class SimFileLocks : public FileLocks {
 public:
  explicit SimFileLocks(const TimerClocks& now) : now_(now) {}

  // Another program holds `path`'s lock until the simulated time `until` (IntervalTimer::kNever:
  // for good); `beforeRelease` is what it does with the file last, while it still holds it (an
  // append of its own, say). The file must exist.
  void Hold(const std::string& path, TimerClocks until, std::function<void()> beforeRelease = {});
  // The program holds `path`'s lock now.
  bool ProgramHolds(const std::string& path) const;

  std::uint16_t TryLock(int fd) override;
  void Unlock(int fd) override;

 private:
  using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device and inode
  struct Holder {
    bool program = false;
    int fd = -1;  // the program's descriptor that holds it
    TimerClocks until = 0;
    std::function<void()> beforeRelease;
  };
  const TimerClocks& now_;
  std::map<FileId, Holder> held_;
};

// A fresh SimPc has one printer port, LPT1 at 378h, listed in the BIOS data area.
class SimPc : public Backend {
 public:
  SimPc();

  Pc pc{*this};

  // Time. Every port access costs `portAccessCost` (keep it above 0, or a loop that polls a port
  // for a change never sees time pass); Idle moves to the next event, at most about 1 ms on.
  // The Pc reports plain register accesses in batches, so `now` includes them from the next
  // event, the next other call into the Pc's back end, Advance, RunUntil, KeyAt or the end of
  // RunProgram on (pc.SettlePortAccesses() brings it up to date at any moment).
  TimerClocks now = 0;
  TimerClocks portAccessCost = 1;                               // clocks per port access
  TimerClocks timeLimit = TimerClocks{600} * kTimerInputClock;  // ten simulated minutes
  // The locks of the program's files (pc::DosFiles::Lock), and files another program holds.
  SimFileLocks fileLocks{now};
  void Advance(TimerClocks clocks);  // lets time pass, delivering ticks and due keys
  void RunUntil(TimerClocks time);   // the same, to an absolute time

  // Keyboard: events at a time, or queued: an Idle finding the BIOS buffer empty delivers the
  // next queued event, one per Idle, so a press and its release are seen apart. A press followed
  // by its release is `TypeKey`.
  void KeyAt(TimerClocks time, ScriptedKey key);
  void QueueKey(ScriptedKey key);
  void TypeKey(std::uint8_t scanCode, std::uint8_t ascii = 0);  // press then release, queued
  // A stop from outside the program at a time, as the host has one for a signal: RequestStop.
  void StopAt(TimerClocks time, int exitCode);
  // Answer lines for ReadLine, in order.
  void Answer(std::string line);
  void Answers(std::initializer_list<std::string> lines);
  // Once the answers are used up, the input has ended (as a pipe's does) instead of the run
  // ending with kExitOutOfInput.
  bool inputEnds = false;

  // Printer ports present in the BIOS data area (0, 1, 2 or 3 of the standard bases).
  void SetPrinterPorts(std::vector<std::uint16_t> bases);
  SimSoundCard sound;
  VirtualRecorder& Recorder(int index) { return recorders_[index]; }

  // What the program showed: console text and echoed answers in order, and the bells.
  std::string transcript;
  int bells = 0;
  // The code page 437 bytes of a 1-based screen row.
  std::string Row(int row) const { return pc.vga.RowText(row); }

  // Backend.
  TimerClocks Now() override { return now; }
  void Idle(Pc& pc) override;
  std::uint32_t PortsAccessed(Pc& pc, std::uint32_t count) override;
  std::optional<std::string> ReadLine(Pc& pc, std::size_t maxLength, const LineEcho& echo) override;
  // To the moment exactly, as polling the time would.
  void WaitUntil(Pc& /*pc*/, TimerClocks until) override { RunUntil(until); }
  std::uint8_t ReadPrinterStatus(Pc& pc, int index) override;
  void WritePrinterData(Pc& pc, int index, std::uint8_t value) override;
  std::unique_ptr<PcmPlayback> OpenPcmPlayback(Pc& pc, const std::string& device, PcmFormat format,
                                               std::string& why) override;
  std::unique_ptr<PcmCapture> OpenPcmCapture(Pc& pc, const std::string& device, PcmFormat format,
                                             PcmConversion conversion, std::string& why) override;
  void ConsoleText(std::string_view text) override { transcript += text; }
  void Bell() override { ++bells; }

 private:
  struct TimedKey {
    TimerClocks time;
    ScriptedKey key;
    int stopCode = 0;  // not a key but a stop with this exit code
  };
  TimerClocks NextEvent() const;
  void Schedule(TimedKey entry);

  // Sorted by time; `nextTimedKey_` is the first not yet delivered.
  std::vector<TimedKey> timedKeys_;
  std::size_t nextTimedKey_ = 0;
  // The earliest moment something is due (a tick, a timed key, the time limit), cached so a report
  // of port accesses costs one comparison; `timerGeneration_` tells when the timer may have moved
  // it. The Pc is granted as many accesses as end before it.
  TimerClocks nextEvent_ = 0;
  std::uint64_t timerGeneration_ = ~std::uint64_t{0};
  std::uint64_t ticksDelivered_ = 0;
  bool running_ = false;  // inside RunUntil: a port access from a tick handler only costs time
  std::deque<ScriptedKey> queuedKeys_;
  std::deque<std::string> answers_;
  std::array<VirtualRecorder, 3> recorders_{};
  std::array<std::uint8_t, 3> lastData_{};
};

}  // namespace pc::sim
