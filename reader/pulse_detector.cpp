#include "reader/pulse_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reader {

namespace {

// A half-wave ends where the signal has passed the midpoint by this share of the amplitude: wide
// enough that noise of a fifth of the signal never makes an edge of its own.
constexpr float kHysteresis = 0.3f;
// The edge is timed where the signal crossed this share from the midpoint: 18 of 110 is where the
// specified 8-bit path timed the cosine waves tapeout writes (its fixed level 110 below the
// centre), so every pulse keeps its length; on a hard square the share makes no difference.
constexpr float kTimingShare = 18.0f / 110.0f;
// A half-wave's peak above its envelope takes the envelope half-way at once; one below it a quarter
// of the way, so a click is forgotten within a few pulses and a fading signal followed.
constexpr float kAttack = 0.5f;
constexpr float kRelease = 0.25f;
// Without an edge for this long (longer than any half-wave of any tape) the detector looks at what
// the samples did, and the amplitude decays by this factor per look: to a third in about 0.2 s, so
// a dropout of a few tenths of a second stays without edges and a much weaker signal is taken up
// again within a second.
constexpr double kLookSeconds = 0.005;
constexpr float kDecay = 0.975f;
// The smallest amplitude: below it the samples are silence (about -72 dB of full scale, above the
// dither of a 16-bit file).
constexpr float kFloor = 1.0f / 4096;
// Tape pulses of any machine and format last from about 0.2 to 2 ms.
constexpr double kShortestPulseSeconds = 0.0001;
constexpr double kLongestPulseSeconds = 0.003;
// Two cycles that overlap by a half: the one whose halves differ by at most this share...
constexpr double kEven = 0.07;
// ...is the pulse, when the other's differ by this much or more.
constexpr double kUneven = 0.11;
// The judgement stands once one pairing has this many votes and four times the other's.
constexpr std::uint32_t kVotesToDecide = 24;
constexpr std::uint32_t kVoteRatio = 4;
// A cycle that follows one within this share of its length continues a regular run.
constexpr double kRegularShare = 0.1;

constexpr std::size_t kChunk = 8;

// Each running mean spans a sample per this many samples a second: one at 22050 Hz and below (no
// smoothing), two at 44100 Hz ([1 2 1] / 4 in all), nine at 192000 Hz.
constexpr double kSmoothingRate = 22050;

// The first sample from `from` on (below `to`) beyond `trigger`, or `to`; the extremes of the
// samples before it join `high` and `low`. Eight at a time without a branch per sample, as nearly
// every sample passes.
template <bool kFalling>
std::ptrdiff_t Scan(const float* x, std::ptrdiff_t from, std::ptrdiff_t to, float trigger,
                    float& high, float& low) {
  std::ptrdiff_t i = from;
  float h = high, l = low;
  for (; i + static_cast<std::ptrdiff_t>(kChunk) <= to; i += kChunk) {
    bool hit = false;
    float ch = x[i], cl = x[i];
    for (std::size_t k = 0; k < kChunk; ++k) {
      const float v = x[i + static_cast<std::ptrdiff_t>(k)];
      hit |= kFalling ? v < trigger : v > trigger;
      ch = std::max(ch, v);
      cl = std::min(cl, v);
    }
    if (hit) break;
    h = std::max(h, ch);
    l = std::min(l, cl);
  }
  for (; i < to; ++i) {
    const float v = x[i];
    if (kFalling ? v < trigger : v > trigger) break;
    h = std::max(h, v);
    l = std::min(l, v);
  }
  high = h;
  low = l;
  return i;
}

double Samples(std::uint32_t rate, double seconds) {
  return static_cast<double>(rate) * seconds;
}

}  // namespace

double PulseUnitsPerSample(std::uint32_t rate) {
  return 4410000.0 / (13.0 * static_cast<double>(rate));
}

EdgeDetector::EdgeDetector(std::uint32_t rate)
    : width_(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::lround(static_cast<double>(rate) / kSmoothingRate)))),
      raw_(2 * (width_ - 1) + kBlockSamples, 0.0f),
      single_(width_ - 1 + kBlockSamples, 0.0f),
      buffer_(static_cast<std::size_t>(kHistory) + kBlockSamples, 0.0f),
      reacquireSamples_(std::max<std::ptrdiff_t>(
          static_cast<std::ptrdiff_t>(Samples(rate, kLookSeconds)), kChunk)) {}

void EdgeDetector::Restart() {
  std::fill(raw_.begin(), raw_.end(), 0.0f);
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  pos_ = end_ = kHistory;
  base_ = samplesSeen_ = 0;
  started_ = false;
}

std::span<float> EdgeDetector::Space() {
  // The last samples stay in front of the new ones, where an edge's timing may look back.
  std::memmove(buffer_.data(), buffer_.data() + (end_ - kHistory),
               static_cast<std::size_t>(kHistory) * sizeof(float));
  base_ = samplesSeen_;
  pos_ = end_ = kHistory;
  if (width_ == 1) {
    return std::span(buffer_).subspan(static_cast<std::size_t>(kHistory), kBlockSamples);
  }
  return std::span(raw_).subspan(2 * (width_ - 1), kBlockSamples);
}

void EdgeDetector::Commit(std::size_t samples) {
  samples = std::min(samples, kBlockSamples);
  if (width_ > 1) Smooth(samples);
  end_ = kHistory + static_cast<std::ptrdiff_t>(samples);
  samplesSeen_ += end_ - kHistory;
}

void EdgeDetector::Smooth(std::size_t samples) {
  const std::size_t w = width_;
  const std::size_t tail = 2 * (w - 1);
  const float* r = raw_.data();
  float* out = buffer_.data() + kHistory;
  if (w == 2) {
    for (std::size_t i = 0; i < samples; ++i) out[i] = 0.25f * (r[i] + 2 * r[i + 1] + r[i + 2]);
  } else {
    // Each mean summed anew for every sample: exact, and with nine samples at the most still
    // cheap beside the reading of a 192 kHz file.
    const float scale = 1.0f / static_cast<float>(w);
    float* single = single_.data();
    for (std::size_t i = 0; i < samples + w - 1; ++i) {
      float sum = 0;
      for (std::size_t k = 0; k < w; ++k) sum += r[i + k];
      single[i] = sum * scale;
    }
    for (std::size_t i = 0; i < samples; ++i) {
      float sum = 0;
      for (std::size_t k = 0; k < w; ++k) sum += single[i + k];
      out[i] = sum * scale;
    }
  }
  // The last raw samples stay in front of the next block's.
  std::memmove(raw_.data(), raw_.data() + samples, tail * sizeof(float));
}

void EdgeDetector::SetThresholds() {
  const float mid = (positive_ + negative_) / 2;
  const float amplitude = std::max((positive_ - negative_) / 2, kFloor);
  const float sign = high_ ? -1.0f : 1.0f;
  trigger_ = mid + sign * kHysteresis * amplitude;
  level_ = mid + sign * kTimingShare * amplitude;
}

void EdgeDetector::Reacquire() {
  // Whatever kept the edges away (an offset that moved, a signal that began or grew too weak for
  // the thresholds), the samples since the last edge show where the signal is now.
  const float mid = (halfHigh_ + halfLow_) / 2;
  const float amplitude =
      std::max({(positive_ - negative_) / 2 * kDecay, (halfHigh_ - halfLow_) / 2, kFloor});
  positive_ = mid + amplitude;
  negative_ = mid - amplitude;
  SetThresholds();
  halfHigh_ = halfLow_ = buffer_[static_cast<std::size_t>(pos_ - 1)];
  lastLook_ = base_ + pos_ - kHistory;
}

bool EdgeDetector::Edge(std::ptrdiff_t at, SignalEdge& edge) {
  const float* x = buffer_.data();
  const bool falling = high_;
  const std::ptrdiff_t lowest = std::max<std::ptrdiff_t>(0, halfStart_ - base_ + kHistory);
  // Back from the trigger to the last sample on the far side of the timing level: the crossing
  // lies between it and the next one.
  std::ptrdiff_t j = at - 1;
  if (falling) {
    while (j >= lowest && x[j] < level_) --j;
  } else {
    while (j >= lowest && x[j] > level_) --j;
  }
  double time = static_cast<double>(base_ + at - kHistory);
  if (j < lowest) j = at - 1;  // every sample since the last edge beyond the level
  if (j >= 0) {
    const double before = x[j], after = x[j + 1];
    const double fraction =
        before != after ? std::clamp((before - level_) / (before - after), 0.0, 1.0) : 1.0;
    time = static_cast<double>(base_ + j - kHistory) + fraction;
  }
  edge.time = time;
  edge.rising = !falling;

  if (falling) {
    positive_ += (halfHigh_ > positive_ ? kAttack : kRelease) * (halfHigh_ - positive_);
  } else {
    negative_ += (halfLow_ < negative_ ? kAttack : kRelease) * (halfLow_ - negative_);
  }
  high_ = !high_;
  SetThresholds();
  halfHigh_ = halfLow_ = x[at];
  halfStart_ = lastLook_ = base_ + at - kHistory;
  return true;
}

bool EdgeDetector::Next(SignalEdge& edge) {
  const float* x = buffer_.data();
  while (pos_ < end_) {
    if (!started_) {
      // The signal's first stretch shows its midpoint and amplitude before it is looked along.
      started_ = true;
      const std::ptrdiff_t first = std::min(end_, pos_ + reacquireSamples_);
      const auto [low, high] = std::minmax_element(x + pos_, x + first);
      positive_ = std::max(*high, *low + 2 * kFloor);
      negative_ = *low;
      const float mid = (positive_ + negative_) / 2;
      high_ = x[pos_] > mid;
      halfHigh_ = halfLow_ = x[pos_];
      halfStart_ = lastLook_ = base_ + pos_ - kHistory;
      SetThresholds();
    }
    const std::ptrdiff_t lookAt = lastLook_ + reacquireSamples_ - base_ + kHistory;
    const std::ptrdiff_t stop = std::min(end_, std::max(lookAt, pos_ + 1));
    const std::ptrdiff_t at = high_ ? Scan<true>(x, pos_, stop, trigger_, halfHigh_, halfLow_)
                                    : Scan<false>(x, pos_, stop, trigger_, halfHigh_, halfLow_);
    if (at < stop) {
      pos_ = at + 1;
      return Edge(at, edge);
    }
    pos_ = stop;
    if (stop >= lookAt) Reacquire();
  }
  return false;
}

PolarityJudge::PolarityJudge(std::uint32_t rate)
    : shortest_(Samples(rate, kShortestPulseSeconds)),
      longest_(Samples(rate, kLongestPulseSeconds)) {}

void PolarityJudge::Add(const SignalEdge& edge) {
  last_[0] = last_[1];
  last_[1] = last_[2];
  last_[2] = edge;
  if (seen_ < 3) ++seen_;
  if (seen_ < 3) return;
  const bool alternating = last_[0].rising != last_[1].rising && last_[1].rising != last_[2].rising;
  const double first = last_[1].time - last_[0].time;
  const double second = last_[2].time - last_[1].time;
  const double cycle = first + second;
  if (!alternating || cycle < shortest_ || cycle > longest_) {
    previousAsymmetry_ = -1;
    return;
  }
  const double asymmetry = std::abs(first - second) / cycle;
  if (previousAsymmetry_ >= 0) {
    // This cycle starts with last_[0]'s direction, the one before with the other.
    const bool thisStarts = last_[0].rising;
    if (asymmetry <= kEven && previousAsymmetry_ >= kUneven) {
      ++(thisStarts ? risingVotes_ : fallingVotes_);
    } else if (previousAsymmetry_ <= kEven && asymmetry >= kUneven) {
      ++(thisStarts ? fallingVotes_ : risingVotes_);
    }
  }
  previousAsymmetry_ = asymmetry;
}

bool PolarityJudge::Decided() const {
  const std::uint32_t more = std::max(risingVotes_, fallingVotes_);
  const std::uint32_t fewer = std::min(risingVotes_, fallingVotes_);
  return more >= kVotesToDecide && more >= kVoteRatio * fewer;
}

RegularityCount::RegularityCount(std::uint32_t rate)
    : shortest_(Samples(rate, kShortestPulseSeconds)),
      longest_(Samples(rate, kLongestPulseSeconds)) {}

void RegularityCount::Add(const SignalEdge& edge) {
  if (!edge.rising) return;
  if (lastRise_ >= 0) {
    const double cycle = edge.time - lastRise_;
    if (cycle >= shortest_ && cycle <= longest_ &&
        std::abs(cycle - lastCycle_) <= kRegularShare * cycle) {
      ++count_;
    }
    lastCycle_ = cycle;
  }
  lastRise_ = edge.time;
}

}  // namespace reader
