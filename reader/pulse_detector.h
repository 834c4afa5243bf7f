// The pulse detector: the moments at which a tape's sound crosses its own midpoint, at any level,
// offset and sample rate.
//
// A Commodore pulse is one cycle of the tape signal, a low half and a high half. In a recording
// the cycle may be loud or faint, sit above or below zero, drift in level over minutes, be a soft
// cosine or a hard square, and come the right way up or inverted. So the detector follows the
// signal's own extremes: the peak of every half-wave moves a positive and a negative envelope
// (quickly up, slowly down), their mean is the midpoint and half their distance the amplitude. A
// half-wave ends where the signal passes beyond the midpoint by a share of the amplitude
// (hysteresis: noise smaller than that never makes an edge); the edge's moment is where the
// signal crossed a level a smaller share from the midpoint, interpolated between the two samples
// around it. Rising and falling edges alternate; a pulse runs from one edge to the next of the
// same direction, and which direction starts a pulse is the polarity.
//
// Where no edge comes for a while (a pause, a dropout, a signal that went far below what came
// before), the detector looks at what the samples did meanwhile: their extremes give the midpoint
// anew (an offset that moved), and the amplitude decays slowly towards what is there, so a quieter
// signal is taken up again while a short dropout stays one stretch without edges.
//
// Times are in samples, with the fraction, counted from the first sample since the last Restart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The per-sample loops that every sample of a recording passes are made twice where the compiler
// can, the second for processors with AVX2, and the one that fits is chosen when the program
// starts. Not under ThreadSanitizer: the choice is made while the program is being loaded, before
// the sanitizer's runtime is there, and the instrumented chooser crashes.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CBMTAPE_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CBMTAPE_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(CBMTAPE_THREAD_SANITIZER)
#define CBMTAPE_PER_SAMPLE __attribute__((target_clones("avx2", "default")))
#else
#define CBMTAPE_PER_SAMPLE
#endif

namespace reader {

struct SignalEdge {
  double time = 0;  // in samples
  bool rising = false;
};

// Which edges a look along the samples gives: both (to judge the polarity), or the one that
// starts the pulses of the polarity taken.
enum class Edges : std::uint8_t { Both, Rising, Falling };

class EdgeDetector {
 public:
  // Samples a block holds at most; the detector keeps a few of the block before in front of it.
  static constexpr std::size_t kBlockSamples = 26000;

  explicit EdgeDetector(std::uint32_t rate);

  // Back to the state before the first sample: the next block is the signal's start.
  void Restart();
  // Where the next block of samples goes (kBlockSamples of room); Commit says how many came.
  std::span<float> Space();
  void Commit(std::size_t samples);
  // Every edge in the samples committed (of the kind asked for), appended to `edges`; the samples
  // are used up then.
  void Detect(std::vector<SignalEdge>& edges, Edges which = Edges::Both);
  // The time of the first sample not yet looked at.
  double Now() const { return static_cast<double>(base_ + pos_ - kHistory); }

 private:
  static constexpr std::ptrdiff_t kHistory = 64;

  void Start(std::ptrdiff_t at);
  static void SetThresholds(float positive, float negative, bool high, float& trigger,
                            float& level);

  // The samples smoothed as they are committed: two running means of `width_` samples (none at 22
  // kHz and below), a low-pass of about 8 kHz at any rate, which keeps every tape's pulses and
  // halves the noise a 44.1 kHz recording carries beyond them (more at higher rates).
  void Smooth(std::size_t samples);
  std::size_t width_;
  std::vector<float> raw_;     // the samples as committed, behind the last ones of the block before
  std::vector<float> single_;  // the first running mean
  std::vector<float> buffer_;  // the smoothed samples the edges are found in
  std::ptrdiff_t pos_ = kHistory, end_ = kHistory;
  std::int64_t base_ = 0;  // the time of buffer_[0], plus kHistory
  std::int64_t samplesSeen_ = 0;
  std::ptrdiff_t reacquireSamples_;
  bool high_ = true;  // in a high half-wave: the next edge falls
  bool started_ = false;
  float positive_ = 0, negative_ = 0;  // the envelopes
  float trigger_ = 0, level_ = 0;      // where the next edge is taken and where it is timed
  float halfHigh_ = 0, halfLow_ = 0;   // the extremes since the last edge (or look)
  std::int64_t halfStart_ = 0;         // the time of the last edge's trigger sample
  std::int64_t lastLook_ = 0;          // of the last edge or the last look without one
  bool looked_ = false;                // a look came since the last edge
};

// Which way up the tape is: the edge that starts a pulse is the one after which its two halves are
// equal. A leader of equal pulses cannot tell; every change of length can, as the wrong pairing
// joins the second half of one pulse to the first of the next.
class PolarityJudge {
 public:
  explicit PolarityJudge(std::uint32_t rate);
  void Add(const SignalEdge& edge);
  bool Decided() const;
  // The direction of the edges that start pulses; meaningful once Decided.
  bool RisingStarts() const { return risingVotes_ > fallingVotes_; }
  std::uint32_t Votes() const { return risingVotes_ + fallingVotes_; }

 private:
  double shortest_, longest_;  // a pulse of a tape, in samples
  std::array<SignalEdge, 3> last_{};
  int seen_ = 0;
  double previousAsymmetry_ = -1;
  std::uint32_t risingVotes_ = 0, fallingVotes_ = 0;
};

// Counts the cycles of one channel that follow a cycle of about the same length, as a leader's do:
// how much a channel looks like a tape.
class RegularityCount {
 public:
  explicit RegularityCount(std::uint32_t rate);
  void Add(const SignalEdge& edge);
  std::uint32_t Count() const { return count_; }

 private:
  double shortest_, longest_;
  double lastRise_ = -1, lastCycle_ = 0;
  std::uint32_t count_ = 0;
};

// Pulse units of about 3 microseconds per sample at `rate`: 441000 x 10 / 13 per second, the
// scale the old cycle search used at 44100 Hz and its multiples, at every rate.
double PulseUnitsPerSample(std::uint32_t rate);

}  // namespace reader
