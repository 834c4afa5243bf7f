// Where the sound of a tape comes from, below the pulse detector: a file now (the 8-bit
// mono WAV, or any file libsndfile reads), a sound card's capture next. The detector pulls blocks
// of samples and never knows which source gave them.
//
// A source gives whole frames, interleaved (one sample per channel, in the source's own channel
// order), each sample a float scaled so that the source's full scale is -1 to 1 (a float file may
// go somewhat beyond; what is no number, or far beyond, comes as 0). The rate and the channel count
// are fixed once the source is open. Read blocks until it has a block: a capture waits for its
// device, a file reads ahead; it gives 0 frames only at the end of the signal (the end of a file, a
// read error, a device gone). What happens then (a replay, the end of the load) is for the caller
// to decide: a source never ends the program and never prints.
//
// A source that can go back to its first frame says so with Rewind; one that cannot (a live
// capture) returns false. The polarity is judged on the signal as it comes, whatever the source;
// the channel that carries the tape is looked for only where the source can go back, and the
// channels of one that cannot are mixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pc/dos_files.h"

namespace reader {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual std::uint32_t Rate() const = 0;  // frames per second
  virtual int Channels() const = 0;
  // Up to out.size() / Channels() whole frames into `out`; the number of frames given.
  virtual std::size_t Read(std::span<float> out) = 0;
  // Back to the first frame; false when the source cannot go back.
  virtual bool Rewind() = 0;
};

// The 8-bit mono path: a file of unsigned 8-bit samples around 128, every byte from
// `firstSample` on a sample (the header's chunks are not walked), read through `buffer` (the
// reader's 26000-byte input buffer). The handle stays the caller's, and so does closing it.
std::unique_ptr<SampleSource> MakeByteWavSource(pc::DosFiles& files, pc::DosHandle handle,
                                                std::span<std::uint8_t> buffer, std::uint32_t rate,
                                                std::uint64_t firstSample);

// Any file libsndfile reads (WAV of every sample format and layout, AIFF, FLAC, Ogg Vorbis, ...),
// read through the DOS file layer from its start. Null when libsndfile cannot read it, with its
// reason in `why`. The handle stays the caller's.
std::unique_ptr<SampleSource> OpenSndfileSource(pc::DosFiles& files, pc::DosHandle handle,
                                                std::string& why);

}  // namespace reader
