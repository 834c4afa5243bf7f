// The two file sources of samples: tapeout's 8-bit mono WAV read byte by byte through the
// reader's buffer, and every other audio file through libsndfile, which reads from the DOS file
// layer as it would from a file of its own (so the simulated PC's files and failures reach it).
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/cbm_tape.h"
#include "reader/pulse_detector.h"
#include "reader/sample_source.h"

namespace reader {

namespace {

constexpr float kByteScale = 1.0f / 128;
// Float files may hold anything: what is not a number, or beyond any sensible level, is silence to
// the detector rather than a poison to its envelope.
constexpr float kLargestFloatSample = 64.0f;

CBMTAPE_PER_SAMPLE void Convert(const std::uint8_t* bytes, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(static_cast<int>(bytes[i]) - common::kWavCentre) * kByteScale;
  }
}

class ByteWavSource final : public SampleSource {
 public:
  ByteWavSource(pc::DosFiles& files, pc::DosHandle handle, std::span<std::uint8_t> buffer,
                std::uint32_t rate, std::uint64_t firstSample)
      : files_(files), handle_(handle), buffer_(buffer), rate_(rate), first_(firstSample) {
    (void)Rewind();
  }

  std::uint32_t Rate() const override { return rate_; }
  int Channels() const override { return 1; }

  std::size_t Read(std::span<float> out) override {
    if (pos_ == fill_) {
      pos_ = fill_ = 0;
      // A read error after the file was accepted ends the samples as the end of the file does.
      if (files_.Read(handle_, buffer_, fill_) != pc::kDosOk) fill_ = 0;
      if (fill_ == 0) return 0;
    }
    const std::size_t n = std::min(out.size(), fill_ - pos_);
    const std::uint8_t* bytes = buffer_.data() + pos_;
    Convert(bytes, out.data(), n);
    pos_ += n;
    return n;
  }

  bool Rewind() override {
    pos_ = fill_ = 0;
    std::uint64_t position = 0;
    return files_.Seek(handle_, static_cast<std::int64_t>(first_), pc::DosSeekOrigin::Start,
                       position) == pc::kDosOk;
  }

 private:
  pc::DosFiles& files_;
  pc::DosHandle handle_;
  std::span<std::uint8_t> buffer_;
  std::uint32_t rate_;
  std::uint64_t first_;
  std::size_t pos_ = 0, fill_ = 0;
};

// libsndfile's view of the DOS file.
struct DosFileView {
  pc::DosFiles& files;
  pc::DosHandle handle;
};

sf_count_t ViewLength(void* user) {
  auto& v = *static_cast<DosFileView*>(user);
  std::uint64_t size = 0;
  if (v.files.Size(v.handle, size) != pc::kDosOk) return 0;
  return static_cast<sf_count_t>(size);
}

sf_count_t ViewSeek(sf_count_t offset, int whence, void* user) {
  auto& v = *static_cast<DosFileView*>(user);
  const pc::DosSeekOrigin origin = whence == SEEK_SET   ? pc::DosSeekOrigin::Start
                                   : whence == SEEK_CUR ? pc::DosSeekOrigin::Current
                                                        : pc::DosSeekOrigin::End;
  std::uint64_t position = 0;
  if (v.files.Seek(v.handle, offset, origin, position) != pc::kDosOk) return -1;
  return static_cast<sf_count_t>(position);
}

sf_count_t ViewRead(void* ptr, sf_count_t count, void* user) {
  auto& v = *static_cast<DosFileView*>(user);
  if (count <= 0) return 0;
  std::size_t got = 0;
  const std::span bytes(static_cast<std::uint8_t*>(ptr), static_cast<std::size_t>(count));
  if (v.files.Read(v.handle, bytes, got) != pc::kDosOk) return 0;
  return static_cast<sf_count_t>(got);
}

sf_count_t ViewWrite(const void*, sf_count_t, void*) {
  return 0;  // opened for reading only
}

sf_count_t ViewTell(void* user) {
  return ViewSeek(0, SEEK_CUR, user);
}

bool IsFloatFormat(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

class SndfileSource final : public SampleSource {
 public:
  SndfileSource(pc::DosFiles& files, pc::DosHandle handle) : view_{files, handle} {}
  ~SndfileSource() override {
    if (file_ != nullptr) sf_close(file_);
  }
  SndfileSource(const SndfileSource&) = delete;
  SndfileSource& operator=(const SndfileSource&) = delete;

  bool Open(std::string& why) {
    SF_VIRTUAL_IO io{ViewLength, ViewSeek, ViewRead, ViewWrite, ViewTell};
    (void)ViewSeek(0, SEEK_SET, &view_);
    file_ = sf_open_virtual(&io, SFM_READ, &info_, &view_);
    if (file_ == nullptr) {
      why = sf_strerror(nullptr);
      return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
      why = "no channels or no rate";
      return false;
    }
    floats_ = IsFloatFormat(info_.format);
    return true;
  }

  std::uint32_t Rate() const override { return static_cast<std::uint32_t>(info_.samplerate); }
  int Channels() const override { return info_.channels; }

  std::size_t Read(std::span<float> out) override {
    const auto frames = static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(Channels()));
    const sf_count_t got = sf_readf_float(file_, out.data(), frames);
    if (got <= 0) return 0;
    if (floats_) {
      for (float& v :
           out.first(static_cast<std::size_t>(got) * static_cast<std::size_t>(Channels()))) {
        if (!(std::abs(v) <= kLargestFloatSample)) v = 0;
      }
    }
    return static_cast<std::size_t>(got);
  }

  bool Rewind() override { return sf_seek(file_, 0, SEEK_SET) == 0; }

 private:
  DosFileView view_;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  bool floats_ = false;
};

}  // namespace

std::unique_ptr<SampleSource> MakeByteWavSource(pc::DosFiles& files, pc::DosHandle handle,
                                                std::span<std::uint8_t> buffer, std::uint32_t rate,
                                                std::uint64_t firstSample) {
  return std::make_unique<ByteWavSource>(files, handle, buffer, rate, firstSample);
}

std::unique_ptr<SampleSource> OpenSndfileSource(pc::DosFiles& files, pc::DosHandle handle,
                                                std::string& why) {
  auto source = std::make_unique<SndfileSource>(files, handle);
  if (!source->Open(why)) return nullptr;
  return source;
}

}  // namespace reader
