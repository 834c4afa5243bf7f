// The WAV file --save-wav keeps of a sound card's recording:
//   0 "RIFF", the size of all that follows   8 "WAVEfmt ", a 16-byte format chunk: PCM, the
//   card's channels and rate, bytes a second, bytes a frame, 16 bits   36 "data", its size
//   44.. the frames as the card gave them, each channel's sample signed, low byte first
// Both sizes have 32 bits, which a recording reaches after six hours in stereo at 48000 Hz: what
// would go beyond them is not written, and the file stays a whole WAV of what came before.
#include <algorithm>
#include <limits>

#include "reader/sound_card.h"

namespace reader {

namespace {

// About a third of a second of stereo at 48000 Hz between two updates of the header.
constexpr std::size_t kBufferBytes = 65536;
constexpr std::uint64_t kLargestData = std::numeric_limits<std::uint32_t>::max() -
                                       (common::kWavHeaderSize - common::kWavRiffSizeOffset - 4);
constexpr std::uint16_t kBitsPerSample = 16;

}  // namespace

void CaptureWav::Prepare(pc::DosFiles& files, std::string path, pc::PcmFormat format) {
  files_ = &files;
  path_ = std::move(path);
  format_ = format;
}

void CaptureWav::Fail(std::uint16_t code) {
  if (failure_ != pc::kDosOk) return;
  failure_ = code;
  failureWords_ = files_->HostWordsFor(code);
}

void CaptureWav::Write(std::span<const std::int16_t> samples) {
  if (!Wanted() || finished_ || full_ || failure_ != pc::kDosOk) return;
  if (!begun_) {
    begun_ = true;
    file_ = pc::DosFile(*files_);
    if (const std::uint16_t code = file_.Create(path_); code != pc::kDosOk) {
      Fail(code);
      return;
    }
    const auto header = common::MakeWavHeader(
        format_.rate, static_cast<std::uint16_t>(format_.channels), kBitsPerSample);
    buffer_.reserve(kBufferBytes + header.size());
    buffer_.assign(header.begin(), header.end());
  }
  const std::uint64_t room = (kLargestData - dataBytes_) / BytesPerFrame() * BytesPerFrame();
  std::size_t count = samples.size();
  if (std::uint64_t{count} * 2 > room) {
    count = static_cast<std::size_t>(room / 2);
    full_ = true;
  }
  for (const std::int16_t sample : samples.first(count)) {
    const auto bits = static_cast<std::uint16_t>(sample);
    buffer_.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    buffer_.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  dataBytes_ += std::uint64_t{count} * 2;
  if (buffer_.size() >= kBufferBytes || full_) Flush();
}

void CaptureWav::Flush() {
  if (!file_.IsOpen() || buffer_.empty()) return;
  std::size_t written = 0;
  const std::uint16_t code = file_.Write(buffer_, written);
  buffer_.clear();
  std::uint64_t position = 0;
  if (code != pc::kDosOk) {
    Fail(code);
    if (file_.Size(position) != pc::kDosOk || position < common::kWavHeaderSize) {
      // Not even the header got there: nothing of the recording is in the file.
      unmade_ = true;
      dataBytes_ = 0;
      return;
    }
    // What reached the file stays, in whole frames, if the header can be made to say so; else the
    // file goes back to what the header says already.
    dataBytes_ = (position - common::kWavHeaderSize) / BytesPerFrame() * BytesPerFrame();
  }
  auto header = common::MakeWavHeader(format_.rate, static_cast<std::uint16_t>(format_.channels),
                                      kBitsPerSample);
  common::PatchWavSizes(header, common::kWavHeaderSize + dataBytes_);
  std::size_t headerWritten = 0;
  std::uint16_t patched = file_.Seek(0, pc::DosSeekOrigin::Start, position);
  if (patched == pc::kDosOk) patched = file_.Write(header, headerWritten);
  if (patched == pc::kDosOk) {
    headerBytes_ = dataBytes_;
  } else {
    Fail(patched);
    dataBytes_ = headerBytes_;
  }
  const std::uint64_t end = common::kWavHeaderSize + dataBytes_;
  if (code != pc::kDosOk || patched != pc::kDosOk) (void)file_.Truncate(end);
  if (const std::uint16_t moved =
          file_.Seek(static_cast<std::int64_t>(end), pc::DosSeekOrigin::Start, position);
      moved != pc::kDosOk) {
    Fail(moved);
  }
}

void CaptureWav::Finish() {
  if (!begun_ || finished_) return;
  finished_ = true;
  Flush();
  if (const std::uint16_t closed = file_.Close(); closed != pc::kDosOk) Fail(closed);
  // A file that holds no WAV header must not pass for a recording.
  if (unmade_) (void)files_->Delete(path_);
}

}  // namespace reader
