// The host's sound card on ALSA, through ALSA's own file plugin (no card needed): what is played
// reaches the file frame for frame, what the file holds is captured, in each format the reader
// takes; a name ALSA does not know is refused in ALSA's words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/alsa_pcm.h"
#include "support/alsa_config.h"

namespace pc::host::testing {
namespace {

using test_support::AlsaConfig;

// Steps of 37 from -20000, wrapping round within 16 bits: sample 1426 is 32762 and sample 1427 is
// -32737. As 37 is odd, no value repeats within 65536 samples, so a lost, doubled or shifted block
// shows up in a comparison.
std::vector<std::int16_t> Ramp(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(i * 37 - 20000);
  return samples;
}

// Low byte first, as in the raw files: -20000 is B1E0h and becomes E0h, B1h.
std::vector<std::uint8_t> Bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (const std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return bytes;
}

TEST(HostAlsaPcm, PlaybackReachesTheDeviceFrameForFrameWithinItsBuffer) {
  test_support::TempDir files;
  const AlsaConfig config(AlsaConfig::FilePcm("card", files / "played.raw"));
  std::string why;
  std::uint64_t moved = 0;
  auto card = OpenAlsaPlayback("card", {44100, 1}, why, &moved);
  ASSERT_NE(card, nullptr) << why;
  const std::vector<std::int16_t> samples = Ramp(10000);
  std::span<const std::int16_t> rest(samples);
  while (!rest.empty()) {
    EXPECT_LE(card->Queued(), 44100u / 10);  // a buffer of tens of milliseconds
    // Offers at most 441 frames, 10 ms at 44100 Hz. Write may take fewer, so the loop moves on by
    // what it returns.
    rest = rest.subspan(card->Write(rest.first(std::min<std::size_t>(rest.size(), 441))));
  }
  card->Drain();
  EXPECT_EQ(card->Underruns(), 0u);
  EXPECT_EQ(card->Failure(), "");
  // The card is let go before the count and the file are read, so both are final.
  card.reset();
  EXPECT_EQ(moved, samples.size());
  EXPECT_EQ(files.Read("played.raw"), Bytes(samples));
}

TEST(HostAlsaPcm, CaptureGivesWhatTheLineCarriesInEachFormat) {
  const PcmFormat formats[] = {{44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
  for (const PcmFormat format : formats) {
    SCOPED_TRACE(std::to_string(format.rate) + " Hz, " + std::to_string(format.channels));
    test_support::TempDir files;
    // Samples are interleaved, so 6000 frames make 12000 samples in stereo.
    const std::vector<std::int16_t> line = Ramp(6000 * format.channels);
    const std::string in = files.Write("line.raw", Bytes(line));
    const AlsaConfig config(AlsaConfig::FilePcm("card", files / "unused.raw", in));
    std::string why;
    auto card = OpenAlsaCapture("card", format, why);
    ASSERT_NE(card, nullptr) << why;
    EXPECT_EQ(card->Format().rate, format.rate);
    std::vector<std::int16_t> got;
    std::vector<std::int16_t> buffer(300 * format.channels);
    while (got.size() < line.size()) {
      const std::size_t frames = card->Read(buffer);
      // An assertion, not an expectation: a failed card that delivers nothing more would keep this
      // loop going for ever.
      ASSERT_EQ(card->Failure(), "");
      // Read counts frames, the vectors hold samples, hence the factor.
      got.insert(got.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(frames * format.channels));
    }
    // Short reads can make the last one run past the line's end; what lies beyond is not compared.
    got.resize(line.size());
    EXPECT_EQ(got, line);
    EXPECT_EQ(card->Overruns(), 0u);
  }
}

TEST(HostAlsaPcm, ANameAlsaDoesNotKnowIsRefusedInItsWords) {
  const AlsaConfig config("");
  std::string why;
  EXPECT_EQ(OpenAlsaPlayback("nosuch", {44100, 1}, why), nullptr);
  EXPECT_EQ(why, "Unknown PCM nosuch (No such file or directory)");
  // Emptied so that the playback's message cannot pass for the capture's.
  why.clear();
  EXPECT_EQ(OpenAlsaCapture("nosuch", {48000, 2}, why), nullptr);
  EXPECT_EQ(why, "Unknown PCM nosuch (No such file or directory)");
}

}  // namespace
}  // namespace pc::host::testing
