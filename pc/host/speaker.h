// The PC speaker on the sound card. The programs drive the speaker's data bit of port 61h
// directly (the writer echoes every edge of the tape signal, the reader the incoming signal), so
// the sound is a square wave made from the times of those edges: each edge is heard a short,
// fixed time after it happened, 44100 samples a second, each sample the share of its interval
// that the speaker was on.
//
// The edges come from any flow, the tick thread included, through a queue that never blocks;
// a thread of the speaker's own turns them into samples and feeds the sound card, which it opens
// at the first edge. Without a sound card the speaker stays silent.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "pc/host/host_clock.h"

namespace pc::host {

inline constexpr unsigned kSampleRate = 44100;

// What the speaker needs of a sound card: mono signed 16-bit samples at kSampleRate.
class SoundOut {
 public:
  virtual ~SoundOut() = default;
  // False when there is no device to play on.
  virtual bool Open(unsigned periodFrames, unsigned periods) = 0;
  // Blocks until the device has taken the samples; false when it cannot go on.
  virtual bool Write(std::span<const std::int16_t> samples) = 0;
};

// ALSA's PCM `device` ("default", or "null" for one that plays nothing).
std::unique_ptr<SoundOut> MakeAlsaSoundOut(const char* device = "default");
using SoundFactory = std::function<std::unique_ptr<SoundOut>()>;

struct SpeakerEdge {
  std::int64_t time;  // nanoseconds on the host clock
  bool on;
};

// Edges to samples: sample k covers [origin + k / rate, origin + (k + 1) / rate).
class SquareWave {
 public:
  static constexpr std::int16_t kOn = 12000;

  explicit SquareWave(std::int64_t origin) : origin_(origin) {}
  void Add(SpeakerEdge edge) { edges_.push_back(edge); }
  // The next `out.size()` samples.
  void Render(std::span<std::int16_t> out);
  // Leaves out the samples up to `sample` (after a stall of the sound card).
  void SkipTo(std::uint64_t sample);
  std::uint64_t NextSample() const { return next_; }
  std::int64_t SampleTime(std::uint64_t sample) const;

 private:
  std::int64_t origin_;
  std::uint64_t next_ = 0;
  bool on_ = false;
  std::deque<SpeakerEdge> edges_;
};

class SpeakerPlayer {
 public:
  // The sound thread keeps this far behind the edges: two periods of 256 samples (11.6 ms), the
  // sound card's buffer adds up to four more.
  static constexpr unsigned kPeriodFrames = 256;
  static constexpr unsigned kPeriods = 4;

  SpeakerPlayer(const HostClock& clock, SoundFactory factory);
  SpeakerPlayer(const SpeakerPlayer&) = delete;
  SpeakerPlayer& operator=(const SpeakerPlayer&) = delete;
  ~SpeakerPlayer() { Stop(); }

  // From the program's flow: starts the sound thread (before a tick thread needs it).
  void Start();
  // From any flow: the speaker went on or off at `t`. Never blocks; an edge that finds the queue
  // full is lost.
  void Level(bool on, HostTime t);
  void Stop();
  // The sound card was asked for and could not be opened.
  bool Silent() const { return silent_.load(); }

 private:
  void Run();
  bool TakeEdge(SpeakerEdge& edge);

  static constexpr std::size_t kQueueSize = 4096;  // a power of two
  struct Slot {
    std::atomic<std::uint64_t> sequence{0};
    SpeakerEdge edge{};
  };

  const HostClock& clock_;
  SoundFactory factory_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::vector<Slot> slots_;
  std::atomic<std::uint64_t> head_{0};  // next to write
  std::uint64_t tail_ = 0;              // next to read; the sound thread's
};

}  // namespace pc::host
