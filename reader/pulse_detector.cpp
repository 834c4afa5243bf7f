#include "reader/pulse_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reader {

namespace {

// A half-wave ends where the signal has passed the midpoint by this share of the amplitude: wide
// enough that noise a tenth of the signal's level (20 dB) almost never makes an edge of its own,
// narrow enough for the short half-waves a low-pass has made smaller than the long ones.
constexpr float kHysteresis = 0.25f;
// The edge is timed where the signal crossed this share from the midpoint: 18 of 110 is where the
// old cycle search timed the cosine waves tapeout writes (its fixed level 110 below the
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

// The shortest look: a few samples, at the lowest rates.
constexpr std::ptrdiff_t kShortestLook = 8;

// Each running mean spans a sample per this many samples a second: one at 22050 Hz and below (no
// smoothing), two at 44100 Hz ([1 2 1] / 4 in all), nine at 192000 Hz.
constexpr double kSmoothingRate = 22050;

// The first sample from `from` on (below `to`) beyond `trigger`, or `to`; the extremes of the
// samples before it join `high` and `low`. Nearly every sample passes, so four at a time where the
// processor has the instructions for it.
template <bool kFalling>
std::ptrdiff_t Scan(const float* x, std::ptrdiff_t from, std::ptrdiff_t to, float trigger,
                    float& high, float& low) {
  std::ptrdiff_t i = from;
  float h = high, l = low;
#if defined(__SSE2__)
  if (i + 4 <= to) {
    const __m128 t = _mm_set1_ps(trigger);
    __m128 hs = _mm_set1_ps(h), ls = _mm_set1_ps(l);
    for (; i + 4 <= to; i += 4) {
      const __m128 v = _mm_loadu_ps(x + i);
      const __m128 beyond = kFalling ? _mm_cmplt_ps(v, t) : _mm_cmpgt_ps(v, t);
      if (_mm_movemask_ps(beyond) != 0) break;
      hs = _mm_max_ps(hs, v);
      ls = _mm_min_ps(ls, v);
    }
    // The lanes brought together: each with its neighbour, then each pair with the other.
    hs = _mm_max_ps(hs, _mm_shuffle_ps(hs, hs, _MM_SHUFFLE(2, 3, 0, 1)));
    ls = _mm_min_ps(ls, _mm_shuffle_ps(ls, ls, _MM_SHUFFLE(2, 3, 0, 1)));
    hs = _mm_max_ps(hs, _mm_shuffle_ps(hs, hs, _MM_SHUFFLE(1, 0, 3, 2)));
    ls = _mm_min_ps(ls, _mm_shuffle_ps(ls, ls, _MM_SHUFFLE(1, 0, 3, 2)));
    h = _mm_cvtss_f32(hs);
    l = _mm_cvtss_f32(ls);
  }
#endif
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

// `samples` of `raw` (which holds 2 (w - 1) samples before them) through two running means of
// `w` samples into `out`, by way of `single`.
CBMTAPE_PER_SAMPLE void SmoothedBy(std::size_t w, const float* raw, float* single, float* out,
                                   std::size_t samples) {
  if (w == 2) {
    for (std::size_t i = 0; i < samples; ++i) {
      out[i] = 0.25f * (raw[i] + 2 * raw[i + 1] + raw[i + 2]);
    }
    return;
  }
  // Each mean summed anew for every sample: exact, and with nine samples at the most still cheap
  // beside the reading of a 192 kHz file.
  const float scale = 1.0f / static_cast<float>(w);
  for (std::size_t i = 0; i < samples + w - 1; ++i) {
    float sum = 0;
    for (std::size_t k = 0; k < w; ++k) sum += raw[i + k];
    single[i] = sum * scale;
  }
  for (std::size_t i = 0; i < samples; ++i) {
    float sum = 0;
    for (std::size_t k = 0; k < w; ++k) sum += single[i + k];
    out[i] = sum * scale;
  }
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
          static_cast<std::ptrdiff_t>(Samples(rate, kLookSeconds)), kShortestLook)) {}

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
  SmoothedBy(width_, raw_.data(), single_.data(), buffer_.data() + kHistory, samples);
  // The last raw samples stay in front of the next block's.
  std::memmove(raw_.data(), raw_.data() + samples, 2 * (width_ - 1) * sizeof(float));
}

void EdgeDetector::Start(std::ptrdiff_t at) {
  // The signal's first stretch shows its midpoint and amplitude before it is looked along.
  const float* x = buffer_.data();
  started_ = true;
  const std::ptrdiff_t first = std::min(end_, at + reacquireSamples_);
  const auto [low, high] = std::minmax_element(x + at, x + first);
  positive_ = std::max(*high, *low + 2 * kFloor);
  negative_ = *low;
  // A signal that starts beyond the hysteresis is in a half-wave already; one that starts near its
  // midpoint begins with an edge, towards the side it first goes.
  const float mid = (positive_ + negative_) / 2;
  const float reach = kHysteresis * (positive_ - negative_) / 2;
  const float* significant =
      std::find_if(x + at, x + first, [&](float v) { return std::abs(v - mid) > reach; });
  high_ = significant == x + at ? x[at] > mid : significant != x + first && *significant < mid;
  halfHigh_ = halfLow_ = x[at];
  halfStart_ = lastLook_ = base_ + at - kHistory;
  looked_ = true;  // the first stretch was looked at already
  SetThresholds(positive_, negative_, high_, trigger_, level_);
}

void EdgeDetector::SetThresholds(float positive, float negative, bool high, float& trigger,
                                 float& level) {
  // The midpoint less (or plus) a share of the amplitude, from the two envelopes at once.
  constexpr float kNear = (1 - kHysteresis) / 2, kFar = (1 + kHysteresis) / 2;
  constexpr float kTimingNear = (1 - kTimingShare) / 2, kTimingFar = (1 + kTimingShare) / 2;
  if (high) {
    trigger = kNear * positive + kFar * negative;
    level = kTimingNear * positive + kTimingFar * negative;
  } else {
    trigger = kFar * positive + kNear * negative;
    level = kTimingFar * positive + kTimingNear * negative;
  }
}

void EdgeDetector::Detect(std::vector<SignalEdge>& edges, Edges which) {
  const bool timeRising = which != Edges::Falling, timeFalling = which != Edges::Rising;
  const float* x = buffer_.data();
  if (pos_ < end_ && !started_) Start(pos_);
  // The state in locals while the block is looked along; every edge depends on the one before.
  std::ptrdiff_t pos = pos_;
  const std::ptrdiff_t end = end_;
  float positive = positive_, negative = negative_, trigger = trigger_, level = level_;
  float halfHigh = halfHigh_, halfLow = halfLow_;
  bool high = high_;
  const std::int64_t origin = base_ - kHistory;  // the time of x[0]
  std::int64_t halfStart = halfStart_, lastLook = lastLook_;
  bool looked = looked_;
  // Room for an edge per sample, the most a block can give; doubled when it grows, as the edges
  // of a long look ahead are kept.
  const std::size_t room = edges.size() + static_cast<std::size_t>(end - pos);
  if (edges.capacity() < room) edges.reserve(std::max(room, 2 * edges.capacity()));
  while (pos < end) {
    const std::ptrdiff_t lookAt =
        static_cast<std::ptrdiff_t>(lastLook + reacquireSamples_ - origin);
    const std::ptrdiff_t stop = std::min(end, std::max(lookAt, pos + 1));
    const std::ptrdiff_t at = high ? Scan<true>(x, pos, stop, trigger, halfHigh, halfLow)
                                   : Scan<false>(x, pos, stop, trigger, halfHigh, halfLow);
    if (at >= stop) {
      pos = stop;
      if (stop >= lookAt) {
        // Whatever kept the edges away (an offset that moved, a signal that began or grew too
        // weak for the thresholds), a whole look without an edge shows where the signal is now.
        // The first look after an edge only lets the amplitude decay: it still holds the end of
        // the last half-wave, which would put the midpoint between that and a silence after it.
        float mid = (positive + negative) / 2;
        float amplitude = (positive - negative) / 2 * kDecay;
        if (looked) {
          mid = (halfHigh + halfLow) / 2;
          amplitude = std::max(amplitude, (halfHigh - halfLow) / 2);
        }
        amplitude = std::max(amplitude, kFloor);
        positive = mid + amplitude;
        negative = mid - amplitude;
        SetThresholds(positive, negative, high, trigger, level);
        halfHigh = halfLow = x[pos - 1];
        lastLook = origin + pos;
        looked = true;
      }
      continue;
    }
    // Back from the trigger to the last sample on the far side of the timing level: the crossing
    // lies between it and the next one. Only the edges asked for are timed.
    if (high ? timeFalling : timeRising) {
      const std::ptrdiff_t lowest = std::max<std::ptrdiff_t>(0, halfStart - origin);
      std::ptrdiff_t j = at - 1;
      if (high) {
        while (j >= lowest && x[j] < level) --j;
      } else {
        while (j >= lowest && x[j] > level) --j;
      }
      if (j < lowest) j = at - 1;  // every sample since the last edge beyond the level
      const float before = x[j], after = x[j + 1];
      const float fraction =
          before != after ? std::clamp((before - level) / (before - after), 0.0f, 1.0f) : 1.0f;
      edges.push_back({static_cast<double>(origin + j) + fraction, !high});
    }

    if (high) {
      positive += (halfHigh > positive ? kAttack : kRelease) * (halfHigh - positive);
      positive = std::max(positive, negative + 2 * kFloor);
    } else {
      negative += (halfLow < negative ? kAttack : kRelease) * (halfLow - negative);
      negative = std::min(negative, positive - 2 * kFloor);
    }
    high = !high;
    SetThresholds(positive, negative, high, trigger, level);
    halfHigh = halfLow = x[at];
    halfStart = lastLook = origin + at;
    looked = false;
    pos = at + 1;
  }
  pos_ = pos;
  positive_ = positive;
  negative_ = negative;
  trigger_ = trigger;
  level_ = level;
  halfHigh_ = halfHigh;
  halfLow_ = halfLow;
  high_ = high;
  halfStart_ = halfStart;
  lastLook_ = lastLook;
  looked_ = looked;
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
