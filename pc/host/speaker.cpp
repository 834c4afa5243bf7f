/*
 * Turns timed on/off edges into 16-bit samples and plays them through ALSA. Level puts edges into
 * a ring of slots; Run, on the sound thread, takes them out with TakeEdge, hands them to a
 * SquareWave and writes a rendered period once its time has passed. Times are nanoseconds since
 * the host clock's start. Head and slot sequences are shared through atomics, while the tail and
 * the wave belong to the sound thread alone. Stop is final: stop_ is not cleared again, so a later
 * Start does nothing.
 */
#include "pc/host/speaker.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>

#include "pc/host/alsa_pcm.h"
#include "pc/host/threads.h"

namespace pc::host {

namespace {

constexpr auto kEdgeWait = std::chrono::milliseconds(5);
constexpr auto kLongestSleep = std::chrono::milliseconds(2);
// Behind by more than this (the sound card or this thread held up): skip to the present.
constexpr std::int64_t kCatchUp = 100 * 1000000;
// Two periods: 2 * 256 / 44100 s, about 11.6 ms.
constexpr std::int64_t kLatency =
    std::int64_t{2} * SpeakerPlayer::kPeriodFrames * kNanosPerSecond / kSampleRate;

class AlsaSoundOut final : public SoundOut {
 public:
  explicit AlsaSoundOut(const char* device) : device_(device) {}
  ~AlsaSoundOut() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
  }

  bool Open(unsigned periodFrames, unsigned periods) override {
    // The speaker says once, its own way, that it has no sound card.
    QuietAlsa();
    if (snd_pcm_open(&pcm_, device_, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    const auto latencyUs =
        static_cast<unsigned>(std::uint64_t{periodFrames} * periods * 1000000 / kSampleRate);
    // One channel, with ALSA's own resampling allowed, so a device that lacks 44100 Hz can still
    // be opened.
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate,
                           1, latencyUs) < 0) {
      snd_pcm_close(pcm_);
      // Null again, so the destructor does not close the handle twice.
      pcm_ = nullptr;
      return false;
    }
    return true;
  }

  bool Write(std::span<const std::int16_t> samples) override {
    while (!samples.empty()) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data(), samples.size());
      // A successful recovery gives 0, so the loop offers the same samples again; a short write
      // only moves past what was taken.
      if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);  // an underrun: go on
      if (n < 0) return false;
      samples = samples.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  // Only the pointer is kept: the text must live until Open, which runs on the sound thread.
  const char* device_;
  snd_pcm_t* pcm_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundOut> MakeAlsaSoundOut(const char* device) {
  return std::make_unique<AlsaSoundOut>(device);
}

// --- Square wave ----------------------------------------------------------------------------

std::int64_t SquareWave::SampleTime(std::uint64_t sample) const {
  // Whole seconds and the remainder are scaled apart, since sample * 1e9 would overflow 64 bits
  // after some 58 hours. Sample 44101 gives 1 s + 22675 ns.
  return origin_ + static_cast<std::int64_t>(sample / kSampleRate) * kNanosPerSecond +
         static_cast<std::int64_t>(sample % kSampleRate) * kNanosPerSecond / kSampleRate;
}

void SquareWave::Render(std::span<std::int16_t> out) {
  for (std::int16_t& value : out) {
    const std::int64_t start = SampleTime(next_);
    const std::int64_t end = SampleTime(next_ + 1);
    std::int64_t cursor = start;
    std::int64_t onTime = 0;
    while (!edges_.empty() && edges_.front().time < end) {
      // An edge older than the cursor (late, or from before the origin) adds no time and only sets
      // the level.
      const std::int64_t at = std::max(edges_.front().time, cursor);
      if (on_) onTime += at - cursor;
      cursor = at;
      on_ = edges_.front().on;
      edges_.pop_front();
    }
    if (on_) onTime += end - cursor;
    // Divided by this sample's own length, which rounding makes 22675 or 22676 ns. On for 5669 of
    // 22676 ns gives 12000 / 4 = 3000.
    value = static_cast<std::int16_t>(kOn * onTime / (end - start));
    ++next_;
  }
}

void SquareWave::SkipTo(std::uint64_t sample) {
  if (sample <= next_) return;
  const std::int64_t until = SampleTime(sample);
  while (!edges_.empty() && edges_.front().time < until) {
    // Skipped edges still set the level, so the wave resumes in the right state.
    on_ = edges_.front().on;
    edges_.pop_front();
  }
  next_ = sample;
}

// --- Player ---------------------------------------------------------------------------------

SpeakerPlayer::SpeakerPlayer(const HostClock& clock, SoundFactory factory)
    : clock_(clock), factory_(std::move(factory)), slots_(kQueueSize) {
  // Sequence i marks slot i free for position i; position + 1 marks it full.
  for (std::size_t i = 0; i < kQueueSize; ++i) slots_[i].sequence.store(i);
}

void SpeakerPlayer::Start() {
  if (thread_.joinable() || stop_.load()) return;
  StartQuietThread(thread_, [this] { Run(); });
}

void SpeakerPlayer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SpeakerPlayer::Level(bool on, HostTime t) {
  const SpeakerEdge edge{
      std::chrono::duration_cast<std::chrono::nanoseconds>(t - clock_.Start()).count(), on};
  // A bounded queue for several writers and one reader: each slot's sequence number says whether
  // it is free for the writer that claimed its position, or full for the reader.
  std::uint64_t position = head_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = slots_[position & (kQueueSize - 1)];
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (sequence == position) {
      // On failure the exchange reloads position, and the loop tries the next slot. Relaxed order
      // is enough, as the release store below publishes the edge.
      if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        slot.edge = edge;
        slot.sequence.store(position + 1, std::memory_order_release);
        return;
      }
    } else if (sequence < position) {
      // The slot still holds the edge of one lap earlier: position 4096 finds sequence 1 in slot 0
      // until that is read.
      return;  // full
    } else {
      position = head_.load(std::memory_order_relaxed);
    }
  }
}

bool SpeakerPlayer::TakeEdge(SpeakerEdge& edge) {
  Slot& slot = slots_[tail_ & (kQueueSize - 1)];
  if (slot.sequence.load(std::memory_order_acquire) != tail_ + 1) return false;
  edge = slot.edge;
  // Frees the slot for the next lap: after position 0 is read, slot 0 waits for position 4096.
  slot.sequence.store(tail_ + kQueueSize, std::memory_order_release);
  ++tail_;
  return true;
}

void SpeakerPlayer::Run() {
  const auto nanosNow = [this] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(HostClock::Now() - clock_.Start())
        .count();
  };
  SpeakerEdge edge{};
  while (!stop_.load()) {
    if (TakeEdge(edge)) break;
    std::this_thread::sleep_for(kEdgeWait);
  }
  if (stop_.load()) return;
  std::unique_ptr<SoundOut> out = factory_ ? factory_() : nullptr;
  if (out == nullptr || !out->Open(kPeriodFrames, kPeriods)) {
    silent_ = true;
    while (!stop_.load()) {  // the queue is kept empty, so no writer ever waits on it
      while (TakeEdge(edge)) {
      }
      std::this_thread::sleep_for(kEdgeWait);
    }
    return;
  }
  // Starting in the past makes the first two periods due at once, which gives the card a reserve
  // to play from.
  SquareWave wave(nanosNow() - kLatency);
  wave.Add(edge);
  std::vector<std::int16_t> buffer(kPeriodFrames);
  while (!stop_.load()) {
    // A period is made once its time is over, so every edge in it has come.
    const std::int64_t end = wave.SampleTime(wave.NextSample() + kPeriodFrames);
    for (std::int64_t now = nanosNow(); now < end && !stop_.load(); now = nanosNow()) {
      std::this_thread::sleep_for(
          std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(end - now), kLongestSleep));
    }
    while (TakeEdge(edge)) wave.Add(edge);
    const std::int64_t behind = nanosNow() - end;
    if (behind > kCatchUp) {
      // Lands kLatency behind the present again: 200 ms behind skips 8820 - 512 = 8308 samples.
      // The check above keeps the difference positive for the unsigned cast.
      const std::uint64_t skip =
          static_cast<std::uint64_t>(behind - kLatency) * kSampleRate / kNanosPerSecond;
      wave.SkipTo(wave.NextSample() + skip);
      continue;
    }
    wave.Render(buffer);
    if (!out->Write(buffer)) break;  // the device went away: silent from here
  }
}

}  // namespace pc::host
