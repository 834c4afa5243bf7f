#include "pc/host/alsa_pcm.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace pc::host {

namespace {

// Playback: the sink keeps its own queue shorter than the buffer, so the buffer only has to be
// long enough never to be what limits it. Capture: small periods, so a pulse reaches the reader
// soon after it came in, and a long buffer, so a slow moment of the program loses nothing.
constexpr unsigned kPlaybackPeriodUs = 10000;
constexpr unsigned kPlaybackBufferUs = 60000;
constexpr unsigned kCapturePeriodUs = 10000;
constexpr unsigned kCaptureBufferUs = 500000;

thread_local std::string firstWords;

void KeepWords(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
               const char* fmt, ...) {
  if (!firstWords.empty()) return;
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  firstWords = text;
}

std::string Describe(PcmFormat format) {
  return std::to_string(format.rate) + " Hz, 16-bit, " +
         (format.channels == 1   ? std::string("mono")
          : format.channels == 2 ? std::string("stereo")
                                 : std::to_string(format.channels) + " channels");
}

// The hardware and software setup both directions share; empty, or what went wrong.
std::string Configure(snd_pcm_t* pcm, PcmFormat format, unsigned periodUs, unsigned bufferUs,
                      snd_pcm_uframes_t& bufferFrames) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int e = snd_pcm_hw_params_any(pcm, hw);
  if (e >= 0) e = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (e >= 0) e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (e >= 0) e = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
  if (e >= 0) e = snd_pcm_hw_params_set_channels(pcm, hw, format.channels);
  if (e >= 0) e = snd_pcm_hw_params_set_rate(pcm, hw, format.rate, 0);
  if (e < 0) return "cannot work at " + Describe(format) + ": " + AlsaWords(e);
  if (e >= 0) e = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr);
  if (e >= 0) e = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr);
  if (e >= 0) e = snd_pcm_hw_params(pcm, hw);
  if (e >= 0) e = snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (e >= 0) e = snd_pcm_sw_params_current(pcm, sw);
  // Playback starts with its first frame: the sink's queue may stay below any larger threshold.
  if (e >= 0) e = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
  if (e >= 0) e = snd_pcm_sw_params(pcm, sw);
  if (e < 0) return "cannot be set up: " + AlsaWords(e);
  return {};
}

snd_pcm_t* Open(const std::string& device, snd_pcm_stream_t stream, PcmFormat format,
                unsigned periodUs, unsigned bufferUs, snd_pcm_uframes_t& bufferFrames,
                std::string& why, PcmConversion conversion = PcmConversion::Allowed) {
  QuietAlsa();
  ForgetAlsaWords();
  snd_pcm_t* pcm = nullptr;
  int mode = SND_PCM_NONBLOCK;
  if (conversion == PcmConversion::Native) {
    mode |= SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
  }
  if (const int e = snd_pcm_open(&pcm, device.c_str(), stream, mode); e < 0) {
    why = AlsaWords(e);
    return nullptr;
  }
  ForgetAlsaWords();
  why = Configure(pcm, format, periodUs, bufferUs, bufferFrames);
  if (!why.empty()) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

void SleepBriefly() {
  timespec t{0, 1000000L};
  nanosleep(&t, nullptr);
}

// What both directions do when a call fails: a gap (underrun or overrun, or the system suspended)
// is counted and the device made ready again; no room or no frames yet is no failure at all;
// anything else ends the device's work, with ALSA's words.
class AlsaStream {
 public:
  AlsaStream(snd_pcm_t* pcm, PcmFormat format, std::uint64_t* frames)
      : pcm_(pcm), format_(format), frames_(frames) {}
  ~AlsaStream() { snd_pcm_close(pcm_); }
  AlsaStream(const AlsaStream&) = delete;
  AlsaStream& operator=(const AlsaStream&) = delete;

  // True when the device can go on.
  bool Recover(long error) {
    if (error == -EAGAIN) return true;
    if (error == -EPIPE || error == -ESTRPIPE) {
      ++gaps_;
      int e = 0;
      if (error == -ESTRPIPE) {
        while ((e = snd_pcm_resume(pcm_)) == -EAGAIN) SleepBriefly();
      }
      if (error == -EPIPE || e < 0) e = snd_pcm_prepare(pcm_);
      if (e >= 0) return true;
      error = e;
    }
    failure_ = AlsaWords(static_cast<int>(error));
    ForgetAlsaWords();
    return false;
  }
  void Moved(long frames) {
    if (frames_ != nullptr) *frames_ += static_cast<std::uint64_t>(frames);
  }

  snd_pcm_t* pcm_;
  PcmFormat format_;
  std::uint64_t* frames_;
  std::uint64_t gaps_ = 0;
  std::string failure_;
};

class AlsaPlayback final : public PcmPlayback {
 public:
  AlsaPlayback(snd_pcm_t* pcm, PcmFormat format, snd_pcm_uframes_t buffer, std::uint64_t* frames)
      : stream_(pcm, format, frames), buffer_(buffer) {}

  PcmFormat Format() const override { return stream_.format_; }

  std::size_t Write(std::span<const std::int16_t> samples) override {
    const auto frames = static_cast<snd_pcm_uframes_t>(samples.size() / stream_.format_.channels);
    if (!stream_.failure_.empty() || frames == 0) return 0;
    // Once more after a gap: the device is ready again then.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const snd_pcm_sframes_t n = snd_pcm_writei(stream_.pcm_, samples.data(), frames);
      if (n >= 0) {
        stream_.Moved(n);
        return static_cast<std::size_t>(n);
      }
      if (n == -EAGAIN || !stream_.Recover(n)) return 0;
    }
    return 0;
  }

  std::size_t Queued() override {
    if (!stream_.failure_.empty()) return 0;
    const snd_pcm_sframes_t avail = snd_pcm_avail(stream_.pcm_);
    if (avail < 0) {
      (void)stream_.Recover(avail);
      return 0;
    }
    const auto free = static_cast<snd_pcm_uframes_t>(avail);
    return free >= buffer_ ? 0 : static_cast<std::size_t>(buffer_ - free);
  }

  void Drain() override {
    if (!stream_.failure_.empty()) return;
    snd_pcm_nonblock(stream_.pcm_, 0);
    const int e = snd_pcm_drain(stream_.pcm_);
    snd_pcm_nonblock(stream_.pcm_, 1);
    if (e < 0 && !stream_.Recover(e)) return;
    (void)snd_pcm_prepare(stream_.pcm_);
  }

  void Drop() override {
    if (!stream_.failure_.empty()) return;
    snd_pcm_drop(stream_.pcm_);
    (void)snd_pcm_prepare(stream_.pcm_);
  }

  std::uint64_t Underruns() const override { return stream_.gaps_; }
  std::string Failure() const override { return stream_.failure_; }

 private:
  AlsaStream stream_;
  snd_pcm_uframes_t buffer_;
};

class AlsaCapture final : public PcmCapture {
 public:
  AlsaCapture(snd_pcm_t* pcm, PcmFormat format, std::uint64_t* frames)
      : stream_(pcm, format, frames) {}

  PcmFormat Format() const override { return stream_.format_; }

  std::size_t Read(std::span<std::int16_t> samples) override {
    const auto frames = static_cast<snd_pcm_uframes_t>(samples.size() / stream_.format_.channels);
    if (!stream_.failure_.empty() || frames == 0) return 0;
    if (!started_) {
      started_ = true;
      if (const int e = snd_pcm_start(stream_.pcm_); e < 0 && !stream_.Recover(e)) return 0;
    }
    const snd_pcm_sframes_t n = snd_pcm_readi(stream_.pcm_, samples.data(), frames);
    if (n >= 0) {
      stream_.Moved(n);
      return static_cast<std::size_t>(n);
    }
    // After an overrun the device is prepared again, and stands until it is started.
    if (n != -EAGAIN && stream_.Recover(n)) (void)snd_pcm_start(stream_.pcm_);
    return 0;
  }

  std::uint64_t Overruns() const override { return stream_.gaps_; }
  std::string Failure() const override { return stream_.failure_; }

 private:
  AlsaStream stream_;
  bool started_ = false;
};

}  // namespace

void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(KeepWords); });
}

std::string AlsaWords(int error) {
  const std::string own = snd_strerror(error);
  if (firstWords.empty() || firstWords == own) return own;
  return firstWords + " (" + own + ")";
}

void ForgetAlsaWords() {
  firstWords.clear();
}

std::unique_ptr<PcmPlayback> OpenAlsaPlayback(const std::string& device, PcmFormat format,
                                              std::string& why, std::uint64_t* frames) {
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_t* pcm = Open(device, SND_PCM_STREAM_PLAYBACK, format, kPlaybackPeriodUs,
                        kPlaybackBufferUs, buffer, why);
  if (pcm == nullptr) return nullptr;
  return std::make_unique<AlsaPlayback>(pcm, format, buffer, frames);
}

std::unique_ptr<PcmCapture> OpenAlsaCapture(const std::string& device, PcmFormat format,
                                            std::string& why, std::uint64_t* frames,
                                            PcmConversion conversion) {
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_t* pcm = Open(device, SND_PCM_STREAM_CAPTURE, format, kCapturePeriodUs, kCaptureBufferUs,
                        buffer, why, conversion);
  if (pcm == nullptr) return nullptr;
  return std::make_unique<AlsaCapture>(pcm, format, frames);
}

}  // namespace pc::host
