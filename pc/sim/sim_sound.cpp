// The simulated PC's sound card. Playback plays at its rate in simulated time: the frames it has
// taken are heard one after another from the moment it starts, and what the buffer holds is what
// has been taken and not yet heard. Capture gives the scripted line at its rate from the first
// read on.
#include <algorithm>

#include "pc/sim/sim_pc.h"

namespace pc::sim {

namespace {

bool Supported(const SimSoundCard& card, PcmFormat format) {
  return std::any_of(card.formats.begin(), card.formats.end(), [&](PcmFormat f) {
    return f.rate == format.rate && f.channels == format.channels;
  });
}

// Whole frames of `rate` in `clocks` timer clocks.
std::uint64_t FramesIn(TimerClocks clocks, unsigned rate) {
  // Multiplying before dividing keeps the fraction until the end, and the division rounds down, so
  // a frame counts only once its whole duration has passed.
  return clocks * rate / kTimerInputClock;
}

// Keeps no timer of its own: each call works out from the simulated clock how many frames have
// been heard since the current run started. It refers to the SimPc and its card, so both must
// outlive it, the destructor included.
class SimPlayback final : public PcmPlayback {
 public:
  SimPlayback(SimPc& sim, PcmFormat format) : sim_(sim), card_(sim.sound), format_(format) {
    // The card's record begins anew with each open; what an earlier playback left in it is gone.
    card_.playbackFormat = format;
    card_.played.clear();
    card_.mostQueued = 0;
  }
  ~SimPlayback() override { Forget(); }  // closing a device drops what it has not played

  PcmFormat Format() const override { return format_; }

  std::size_t Write(std::span<const std::int16_t> samples) override {
    Update();
    if (failed_) return 0;
    std::uint64_t frames = samples.size() / format_.channels;
    // Only the free part of the buffer is taken: with 4410 frames of room and 4000 still unheard,
    // a write of 1000 takes 410.
    frames = std::min<std::uint64_t>(frames, card_.bufferFrames - (taken_ - heard_));
    // The device fails on reaching the limit, not on passing it: with a limit of 1000 and 900
    // taken, a write of 200 takes 100 and sets `failed_`. Those 100 frames still play.
    if (taken_ + frames >= card_.failAfterFrames) {
      frames = card_.failAfterFrames - taken_;
      failed_ = true;
    }
    if (frames == 0) return 0;
    if (!running_) {
      // A restart after a gap leaves `playbackStart` alone; it is set again only if everything
      // taken so far was dropped unheard.
      if (taken_ == 0) card_.playbackStart = sim_.now;
      running_ = true;
      runStart_ = sim_.now;
      // No frame waits when a run starts, so `heard_` equals `taken_` here and the new frames play
      // from this moment.
      runStartFrame_ = heard_;
    }
    const auto count = static_cast<std::ptrdiff_t>(frames * format_.channels);
    // Frames are recorded when taken, before they are heard; Forget cuts off the unheard ones.
    card_.played.insert(card_.played.end(), samples.begin(), samples.begin() + count);
    taken_ += frames;
    card_.mostQueued = std::max<std::size_t>(card_.mostQueued, taken_ - heard_);
    return frames;
  }

  std::size_t Queued() override {
    Update();
    return taken_ - heard_;
  }

  void Drain() override {
    Update();
    if (!running_) return;
    const std::uint64_t left = taken_ - runStartFrame_;
    // Rounded up to a whole clock, so that the last frame has fully played by then.
    const TimerClocks end = runStart_ + (left * kTimerInputClock + format_.rate - 1) / format_.rate;
    sim_.RunUntil(end);
    heard_ = taken_;
    CountScriptedUnderruns();
    // Ending the run here keeps the silence that follows from counting as an underrun.
    running_ = false;
  }

  void Drop() override {
    Update();
    Forget();
  }

  std::uint64_t Underruns() const override { return underruns_; }
  std::string Failure() const override { return failed_ ? card_.failure : std::string(); }

 private:
  void Update() {
    // Port accesses are reported in batches, so without this `now` could lag and too few frames
    // would count as heard.
    sim_.pc.SettlePortAccesses();
    if (!running_) return;
    const std::uint64_t due = runStartFrame_ + FramesIn(sim_.now - runStart_, format_.rate);
    heard_ = std::min(due, taken_);
    CountScriptedUnderruns();
    // Strictly greater: with 100 frames taken, 100 due is a buffer just emptied and the run goes
    // on; at 101 a frame was missed.
    if (due > taken_) {  // it played everything and found nothing more: a gap
      ++underruns_;
      running_ = false;
    }
  }

  void CountScriptedUnderruns() {
    // The marks must be in ascending order, since a mark not yet reached holds back those after
    // it.
    while (nextUnderrun_ < card_.underrunsAt.size() && card_.underrunsAt[nextUnderrun_] <= heard_) {
      ++underruns_;
      ++nextUnderrun_;
    }
  }

  void Forget() {
    // `heard_` is as fresh as the last Update, which is why Drop calls that first.
    card_.played.resize(heard_ * format_.channels);
    taken_ = heard_;
    running_ = false;
  }

  SimPc& sim_;
  SimSoundCard& card_;
  PcmFormat format_;
  std::uint64_t taken_ = 0;
  std::uint64_t heard_ = 0;
  bool running_ = false;
  TimerClocks runStart_ = 0;
  std::uint64_t runStartFrame_ = 0;  // frames heard when the current run started
  std::uint64_t underruns_ = 0;
  std::size_t nextUnderrun_ = 0;
  bool failed_ = false;
};

class SimCapture final : public PcmCapture {
 public:
  SimCapture(SimPc& sim, PcmFormat format) : sim_(sim), card_(sim.sound), format_(format) {
    card_.captureFormat = format;
  }

  PcmFormat Format() const override { return format_; }

  std::size_t Read(std::span<std::int16_t> samples) override {
    sim_.pc.SettlePortAccesses();
    // The line starts with the first read, so that read finds nothing arrived and gives 0 frames.
    if (!started_) {
      started_ = true;
      start_ = sim_.now;
    }
    const std::uint64_t arrived = FramesIn(sim_.now - start_, format_.rate);
    // With a buffer of 22050 frames, nothing read and 30000 arrived, the oldest 7950 are lost and
    // reading goes on at frame 7950.
    if (arrived > position_ + card_.captureBufferFrames) {
      ++overruns_;
      position_ = arrived - card_.captureBufferFrames;
    }
    if (nextOverrun_ < card_.overrunsAt.size() && card_.overrunsAt[nextOverrun_] <= position_) {
      ++overruns_;
      ++nextOverrun_;
      position_ += card_.overrunLoss;
    }
    if (failed_) return 0;
    // A scripted loss can put `position_` ahead of what has arrived; the comparison keeps the
    // unsigned subtraction from wrapping.
    std::uint64_t frames = arrived > position_ ? arrived - position_ : 0;
    frames = std::min<std::uint64_t>(frames, samples.size() / format_.channels);
    if (read_ + frames >= card_.captureFailAfterFrames) {
      frames = card_.captureFailAfterFrames - read_;
      failed_ = true;
    }
    // Stops the read at the next mark, so the loss falls exactly there. With a mark at 5000 and a
    // loss of 2205, one read ends at 5000 and the next goes on from 7205.
    if (nextOverrun_ < card_.overrunsAt.size()) {
      frames = std::min(frames, card_.overrunsAt[nextOverrun_] - position_);
    }
    const std::size_t channels = format_.channels;
    for (std::uint64_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        // Indexed by the line's position, not by frames given, so lost frames are skipped in the
        // script too.
        const std::uint64_t at = (position_ + f) * channels + c;
        samples[f * channels + c] = at < card_.capture.size() ? card_.capture[at] : 0;
      }
    }
    position_ += frames;
    read_ += frames;
    return frames;
  }

  std::uint64_t Overruns() const override { return overruns_; }
  std::string Failure() const override { return failed_ ? card_.failure : std::string(); }

 private:
  SimPc& sim_;
  SimSoundCard& card_;
  PcmFormat format_;
  bool started_ = false;
  TimerClocks start_ = 0;
  std::uint64_t position_ = 0;  // the line's frames read or lost so far
  std::uint64_t read_ = 0;      // the frames given to the program
  std::uint64_t overruns_ = 0;
  std::size_t nextOverrun_ = 0;
  bool failed_ = false;
};

// Why the card cannot be opened in `format`; empty when it can.
std::string Refusal(const SimSoundCard& card, PcmFormat format, bool converted = false) {
  if (!card.present) return card.missingReason;
  if (Supported(card, format) || (converted && card.converts)) return {};
  return "cannot work at " + std::to_string(format.rate) + " Hz with " +
         std::to_string(format.channels) + (format.channels == 1 ? " channel" : " channels");
}

}  // namespace

TimerClocks SimSoundCard::HeardAt(std::uint64_t frame) const {
  // One second's worth of frames gives exactly `kTimerInputClock` after the start. The rate comes
  // from the last playback opened, so one must have been opened before.
  return playbackStart + frame * kTimerInputClock / playbackFormat.rate;
}

std::unique_ptr<PcmPlayback> SimPc::OpenPcmPlayback(Pc& /*pc*/, const std::string& device,
                                                    PcmFormat format, std::string& why) {
  // Noted before the card can refuse, so a test sees the name of a failed open too.
  sound.device = device;
  why = Refusal(sound, format);
  if (!why.empty()) return nullptr;
  return std::make_unique<SimPlayback>(*this, format);
}

std::unique_ptr<PcmCapture> SimPc::OpenPcmCapture(Pc& /*pc*/, const std::string& device,
                                                  PcmFormat format, PcmConversion conversion,
                                                  std::string& why) {
  sound.device = device;
  sound.captureConversion = conversion;
  // Only a capture passes on the wish to convert; `converts` never helps a playback. The scripted
  // frames are not converted: they are read as being in the opened format.
  why = Refusal(sound, format, conversion == PcmConversion::Allowed);
  if (!why.empty()) return nullptr;
  return std::make_unique<SimCapture>(*this, format);
}

}  // namespace pc::sim
