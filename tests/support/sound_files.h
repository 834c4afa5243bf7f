// Recordings made in the test: the pulses of a TAP file (tapeout's encoder's output) played as
// sound at any rate, level, offset and shape, and written by libsndfile in any of its layouts.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "common/program_files.h"

namespace test_support {

struct SoundShape {
  double level = 0.8;     // peak, of full scale
  double offset = 0;      // added to every sample, of full scale
  double driftDb = 0;     // the level falls by this much over the first half and rises again
  bool square = false;    // hard edges instead of one sine cycle a pulse
  bool inverted = false;  // the other way up from tapeout's WAV
  double noise = 0;       // white noise of this standard deviation, of full scale
};

// One cycle per pulse byte, rising first as in tapeout's WAV at its default polarity; a pause as
// silence of its length (a version 0 zero byte as the 19 ms a WAV file gives it).
inline std::vector<float> SoundOfTap(const std::vector<std::uint8_t>& tap, std::uint32_t rate,
                                     const SoundShape& shape = {}) {
  const common::TapHeader header = common::ParseTapHeader(tap);
  const double clock = common::TapPlatformClock(header.platform, header.video);
  std::vector<double> pulses;  // seconds; negative for a stretch of silence
  for (std::size_t i = common::kTapHeaderSize; i < tap.size(); ++i) {
    if (tap[i] != 0) {
      pulses.push_back(tap[i] * 8.0 / clock);
    } else if (header.version == common::kTapVersionZeroBytes) {
      pulses.push_back(-static_cast<double>(common::kZeroCodeVirtualSamples) /
                       (common::kVirtualSamplesPerWritten * common::kWavWriterRate));
    } else if (i + 3 < tap.size()) {
      pulses.push_back(-(tap[i + 1] | (tap[i + 2] << 8) | (tap[i + 3] << 16)) / clock);
      i += 3;
    }
  }
  double total = 0;
  for (double p : pulses) total += std::abs(p);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(total * rate) + 2);
  std::uint32_t noiseState = 12345;
  const auto noise = [&] {
    // Twelve uniform values: close enough to a normal distribution for a test's noise.
    double sum = 0;
    for (int k = 0; k < 12; ++k) {
      noiseState = noiseState * 1103515245u + 12345u;
      sum += (noiseState >> 8) / double{1 << 24};
    }
    return (sum - 6) * shape.noise;
  };
  std::size_t next = 0;  // the pulse the next sample falls in
  double start = 0;      // of that pulse, in seconds
  const double sign = shape.inverted ? -1 : 1;
  for (std::size_t n = 0;; ++n) {
    const double t = static_cast<double>(n) / rate;
    while (next < pulses.size() && t >= start + std::abs(pulses[next])) {
      start += std::abs(pulses[next++]);
    }
    if (next == pulses.size()) break;
    double v = 0;
    if (pulses[next] > 0) {
      const double s = std::sin(2 * std::numbers::pi * (t - start) / pulses[next]);
      v = shape.square ? (s >= 0 ? 1 : -1) : s;
    }
    const double fall = shape.driftDb * (1 - std::cos(2 * std::numbers::pi * t / total)) / 2;
    v = sign * shape.level * std::pow(10.0, -fall / 20) * v + shape.offset;
    if (shape.noise != 0) v += noise();
    out.push_back(static_cast<float>(v));
  }
  return out;
}

// Where the signal goes in a file of two channels.
enum class Channels { Mono, Left, Right, Both };

// `sound` written as a file of `format` (libsndfile's major and minor format) at `rate`; gives
// false when libsndfile cannot write it.
inline bool WriteSound(const std::string& path, const std::vector<float>& sound, std::uint32_t rate,
                       int format, Channels channels = Channels::Mono) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels == Channels::Mono ? 1 : 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  std::vector<float> frames;
  if (channels == Channels::Mono) {
    frames = sound;
  } else {
    frames.reserve(sound.size() * 2);
    for (float v : sound) {
      frames.push_back(channels == Channels::Right ? 0.0f : v);
      frames.push_back(channels == Channels::Left ? 0.0f : v);
    }
  }
  const auto count = static_cast<sf_count_t>(sound.size());
  const bool written = sf_writef_float(file, frames.data(), count) == count;
  return sf_close(file) == 0 && written;
}

}  // namespace test_support
