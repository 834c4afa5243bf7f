// The sound card's PCM device, playback and capture: what a modern PC has where the original
// had a printer-port cassette interface. Frames are signed 16-bit samples, interleaved when there
// is more than one channel. Neither direction ever waits: the program's flow polls, as it polls
// the printer port, and lets time pass with Pc::Idle in between, so Esc and the screen go on
// while the device plays or records.
//
// A device that fails (unplugged, a sound server gone) keeps its reason and takes or gives
// nothing more. Gaps are counted, not hidden: an underrun is playback that ran out of frames,
// an overrun capture whose frames were not read in time; both leave a hole in the signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pc {

struct PcmFormat {
  unsigned rate = 44100;  // frames per second
  unsigned channels = 1;
};

// How a capture may come by its format: only as the card records it (Native), or through the
// host's conversions too (resampling, mixing or spreading channels), as a card's default device
// offers every format. A recording the card made itself keeps its edges as they were.
enum class PcmConversion : std::uint8_t { Native, Allowed };

class PcmPlayback {
 public:
  virtual ~PcmPlayback() = default;
  virtual PcmFormat Format() const = 0;
  // Takes as many whole frames of `samples` as the device has room for now; gives how many.
  virtual std::size_t Write(std::span<const std::int16_t> samples) = 0;
  // Frames taken and not yet heard.
  virtual std::size_t Queued() = 0;
  // Waits until every frame taken has been heard.
  virtual void Drain() = 0;
  // Forgets the frames not yet heard: the device is silent at once, and takes frames again.
  virtual void Drop() = 0;
  virtual std::uint64_t Underruns() const = 0;
  // Empty while the device works.
  virtual std::string Failure() const = 0;
};

class PcmCapture {
 public:
  virtual ~PcmCapture() = default;
  virtual PcmFormat Format() const = 0;
  // Whole frames that have come in, as many as fit in `samples`; gives how many frames. The first
  // call starts the recording, so the questions before it cannot make it overrun.
  virtual std::size_t Read(std::span<std::int16_t> samples) = 0;
  virtual std::uint64_t Overruns() const = 0;
  virtual std::string Failure() const = 0;
};

}  // namespace pc
