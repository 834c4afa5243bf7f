// The reader's sound input: a sample source, the mix of its channels that carries the tape, the
// pulse detector on that one signal, and the pulses it gives in the pulse stream's units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/pulse_detector.h"
#include "reader/sample_source.h"

namespace reader {

struct Reader;
struct ReaderSettings;

struct AudioInputState {
  std::unique_ptr<SampleSource> source;
  std::vector<float> frames;   // one block as the source gives it, interleaved
  std::vector<float> weights;  // per channel: its share in the one signal the detector sees
  int only = -1;               // the one channel with a share, or -1
  std::optional<EdgeDetector> detector;
  double unitsPerSample = 0;
  // The edges found and not yet taken: those of the last block, or of the look ahead that judged
  // the polarity before the first pulse was asked for.
  std::vector<SignalEdge> edges;
  std::size_t taken = 0;
  // Per direction (index 1 rising): the time of the last edge, where the next pulse of that
  // polarity starts.
  std::array<double, 2> lastEdge{};
  std::array<std::int64_t, 2> lastEdgeUnits{};  // the same to the nearest pulse unit
  std::size_t direction = 1;                    // of the edges that started the last pulse
  // The time up to which a stretch without pulses has been given as lost pulses already.
  double accountedUntil = 0;

  // The source records as it goes (the sound card): it has no end, and cannot go back.
  bool live = false;
  std::uint32_t rewinds = 0;
  // What the load screen says of the signal, when there is something to say: the channel it was
  // found on, a polarity found inverted.
  std::string note;
};

// The WAV side of OpenSignalFile, on the file opened and its first bytes: empty when the file is
// taken, else the message to refuse it with (after its name).
std::string OpenAudioInput(Reader& r, std::span<const std::uint8_t> head);
// A source that records as it goes (the sound card's), made the sound input's: its channels are
// mixed, since it cannot go back to look for the tape on each.
void UseAudioSource(Reader& r, std::unique_ptr<SampleSource> source);
// After the polarity question: unless the answer forced a polarity, the one found from the tape.
// A live source is judged as the tape plays, once it plays; Esc then stops the load.
void FindPolarity(Reader& r, bool forced);
// Back to the first sample: a load starting after a manual calibration.
void RestartAudioInput(Reader& r);

// Shared by the two halves of the file side (file_sources.cpp, audio_input.cpp).
void CloseSignalFile(Reader& r);
bool ReplaysAtEnd(const ReaderSettings& s);

}  // namespace reader
