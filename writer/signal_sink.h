// The writer's sink seam: where the encoder's pulses go. The sink is chosen once, after the
// settings dialogue (ChooseSignalSink), and opened after the last question (OpenSignalSink); from
// then on the encoder only hands it pulses of a kind, pauses, drains and the finish, and never
// learns which sink it feeds.
//
//   PortSink   two half-periods per pulse, handed to the tick handler on the printer port
//   TapSink    one pulse code per pulse, a byte each, into a TAP file
//   WavSink    one cosine cycle per pulse, tabled per kind, into a WAV file
//   SoundSink  the WAV sink's samples, played on the sound card as they are made
//
// Each sink turns a kind into its own unit once, when it is chosen (timer clocks, pulse codes,
// sample runs), so the per-pulse path is an index and integer work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "pc/dos_file.h"
#include "pc/dos_files.h"
#include "pc/pcm.h"

namespace writer {

struct Writer;
struct SoundSink;

using common::PulseKind;

constexpr std::size_t KindIndex(PulseKind kind) {
  return static_cast<std::size_t>(kind);
}

// One entry per pulse kind, in the order of PulseKind.
template <typename T>
using PerKind = std::array<T, common::kPulseKindCount>;

// A stretch without pulses, in the unit of each sink: BIOS-wait steps on the printer port, zero
// codes in a file (a zero byte in a TAP file, a stretch of silence in a WAV).
struct TapePause {
  common::BiosWaitSteps wait;
  std::uint16_t zeroCodes = 0;
};

// WAV samples as written (the bytes after the header), and the virtual samples a pulse is computed
// in (4 per TAP unit of its code, one in 11 of them written).
using WavSamples = std::size_t;
using VirtualSamples = int;

// What a sink has to tell when the transfer ends: nothing (the printer port), the size of the file
// it completed, or the first failure of its file and what became of the file then.
struct SinkReport {
  // Undone: an append broken off from outside (a signal), taken back rather than completed.
  // Interrupted: the sound card's playback had gaps (`gaps` of them), or it failed (`words`).
  enum class Outcome : std::uint8_t { None, Saved, Failed, Undone, Interrupted };
  // What is left of a file whose writing failed: nothing (a new file, removed), the file as it
  // was before the append, or what reached the disk, when even that could not be undone.
  enum class Left : std::uint8_t { Removed, PutBack, NotUndone };
  Outcome outcome = Outcome::None;
  std::uint64_t size = 0;
  std::uint16_t code = pc::kDosOk;
  Left left = Left::Removed;
  std::uint16_t undoCode = pc::kDosOk;  // why it could not be undone
  // The host's words for the two codes, taken when each failure happened.
  std::string words = {};
  std::string undoWords = {};
  bool appended = false;
  std::uint64_t gaps = 0;
  bool Failed() const { return outcome == Outcome::Failed; }
  // The run did not give what it was asked for: exit code 1.
  bool Unsound() const { return outcome == Outcome::Failed || outcome == Outcome::Interrupted; }
  // What the user must still read when the program has ended.
  bool HasNews() const { return Unsound() || outcome == Outcome::Undone; }
};

// The file of a file sink, and the first of its writes that failed: a failure is reported at the
// close instead of a "Saving" line that would claim success, and the run's writes are taken back,
// so that no file on the disk claims a tape it does not hold whole.
struct SinkFile {
  pc::DosFile dos;
  // Appending: a handle of its own that holds the file's lock from before its header is read
  // until the file is complete or put back, across the close and the reopening of `dos`.
  pc::DosFile lock;
  std::uint16_t writeError = pc::kDosOk;
  // Appending: the file's size and its header before this run, which a failed append puts back.
  bool appending = false;
  std::uint64_t sizeBefore = 0;
  std::vector<std::uint8_t> headerBefore;

  std::string writeWords;  // the host's words for writeError
  // Writes `data` unless an earlier write failed.
  void Write(std::span<const std::uint8_t> data);
  // Notes the first failure, and the host's words for it.
  void Failed(std::uint16_t code);
  // Closes the file, opens it again, lets `patch` fill in the header's size fields from the file's
  // real size and writes the header back. After a failure, the run's writes are undone instead.
  SinkReport Close(const std::string& path, std::size_t headerSize,
                   void (*patch)(std::span<std::uint8_t>, std::uint64_t));
  // Takes back what this run wrote: a new file is removed, an appended one gets back its old
  // length and header. The report says which, and the failure it reports.
  SinkReport Undo(const std::string& path, std::uint16_t failure);
};

// --- Printer port -----------------------------------------------------------------------------

// Hands one half-period to the tick handler: waits for the tick that took the last one.
void HandOverHalfPeriod(Writer& w, pc::TimerCount count);
// Lets the last half-period out and stops the edges.
void DrainPulses(Writer& w);

struct PortSink {
  // Both half-periods of each kind.
  PerKind<std::array<pc::TimerCount, 2>> halves{};

  // The second half must follow the first within one half-period: nothing else happens between.
  // Out of line, as is the WAV sink's: only the TAP pulse is small enough to inline everywhere.
  void Pulse(Writer& w, PulseKind kind);
  void Pause(Writer& w, const TapePause& pause);
  void Drain(Writer& w) { DrainPulses(w); }
  // Waits for the recorder's keys (or Space); Esc ends the transfer.
  void AwaitRecorder(Writer& w);
  // Takes the tick handler out and puts the timer and the data line back.
  SinkReport Finish(Writer& w);
};

// --- TAP file ---------------------------------------------------------------------------------

inline constexpr std::size_t kTapBufferSize = 32768;

struct TapSink {
  SinkFile file;
  PerKind<std::uint8_t> codes{};  // the pulse code of each kind, as its TAP byte, once opened
  // The machine the tape is for (the header's platform byte); the file's version, which says how a
  // stretch without pulses is written; its video standard, which with the machine gives the clock
  // the file counts in (PAL unless an appended file says NTSC).
  std::uint8_t platform = common::kTapPlatformC64;
  std::uint8_t version = common::kTapVersionZeroBytes;
  std::uint8_t video = common::kTapVideoPal;
  std::vector<std::uint8_t> TapBuffer;  // kTapBufferSize bytes once opened
  std::size_t tapFill = 0;

  void Open(Writer& w);
  void Pulse(Writer& /*w*/, PulseKind kind) { Append(codes[KindIndex(kind)]); }
  void Pause(Writer& w, const TapePause& pause);
  void Drain(Writer& /*w*/) {}
  void AwaitRecorder(Writer& /*w*/) {}
  SinkReport Finish(Writer& w);

  void Append(std::uint8_t code) {
    if (TapBuffer.empty()) return;  // no TAP file open
    TapBuffer[tapFill++] = code;
    if (tapFill == kTapBufferSize) [[unlikely]] {
      Flush();
    }
  }
  void Flush();
};

// --- WAV file ---------------------------------------------------------------------------------

inline constexpr WavSamples kSampleBufferSize = 16384;
inline constexpr auto kDecimation = static_cast<VirtualSamples>(common::kVirtualSamplesPerWritten);
inline constexpr VirtualSamples kVirtualPerUnit = 4;  // per TAP unit of a pulse code

struct WaveformTable {
  common::PulseCode code = 0;
  std::vector<std::uint8_t> samples;  // 4 x code virtual samples
};

struct WavSink {
  // The tables, in the order short, medium, long, turbo short, turbo long; the separator has none.
  static constexpr std::size_t kTables = 5;
  static constexpr std::uint8_t kUntabled = 0xFF;
  static constexpr PerKind<std::uint8_t> kTableOfKind = {0, 1, 2, kUntabled, 3, 4};
  static_assert(KindIndex(PulseKind::Separator) == 3 && KindIndex(PulseKind::TurboLong) == 5);

  SinkFile file;
  // Where the samples go instead of the file: the sound card's sink, which owns this wave.
  SoundSink* live = nullptr;
  // kSampleBufferSize bytes once opened (a sound card's chunk for the sound card); full, it goes
  // out when one more sample comes.
  std::vector<std::uint8_t> sampleBuffer;
  WavSamples sampleFill = 0;
  VirtualSamples decimationCounter = 0;
  VirtualSamples DecimationFactor = 1;
  std::array<WaveformTable, kTables> tables;
  // Per table and per decimation counter value at a pulse's start (0..10): the bytes that pulse
  // writes, polarity applied; built when the file is opened.
  std::array<std::array<std::vector<std::uint8_t>, kDecimation>, kTables> tableRuns;

  void Open(Writer& w);
  // The sample path ready for the first pulse: a buffer of `bufferSize`, the decimation counter
  // at 0, the file's header when there is one, the tables' runs.
  void StartWave(Writer& w, WavSamples bufferSize, bool header);
  // Once per pulse: one copied run.
  void Pulse(Writer& w, PulseKind kind);
  void Pause(Writer& w, const TapePause& pause);
  void Drain(Writer& /*w*/) {}
  void AwaitRecorder(Writer& /*w*/) {}
  SinkReport Finish(Writer& w);

  // The reference path, one virtual sample at a time: the header, and the pulses no table holds.
  // The tables must agree with it byte for byte.
  void PutSample(Writer& w, std::uint8_t value);

  void StoreSamples(const std::uint8_t* src, WavSamples count) {
    if (count > sampleBuffer.size() - sampleFill) [[unlikely]] {
      StoreSamplesAcrossFlush(src, count);
      return;
    }
    std::memcpy(sampleBuffer.data() + sampleFill, src, count);
    sampleFill += count;
  }
  // Out of line, as is the separator pulse: they run once per buffer or once per block, and the
  // per-pulse path should save none of the registers their loops need.
  void StoreSamplesAcrossFlush(const std::uint8_t* src, WavSamples count);
  void SeparatorPulse(Writer& w);
  void Silence();
  void BuildTableRuns(Writer& w);
  // A full buffer, or the last part of one, to the file or the sound card.
  void Emit(std::span<const std::uint8_t> samples);
};

// --- Sound card -------------------------------------------------------------------------------

// The sound card plays the WAV sink's samples (44100 Hz, 8 bits made 16) as the encoder makes
// them, a chunk at a time, and holds at most kSoundQueueFrames of them: the transfer keeps the
// pace of the sound, and the progress on the screen is never more than the chunk and the queue
// (40 ms) ahead of what the recorder hears.
inline constexpr pc::PcmFormat kSoundFormat{common::kWavWriterRate, 1};
inline constexpr WavSamples kSoundChunk = 441;          // 10 ms
inline constexpr std::size_t kSoundQueueFrames = 1323;  // 30 ms
// After Esc the card plays this much silence, and nothing of the signal still queued.
inline constexpr std::size_t kSoundEndFrames = 441;

struct SoundSink {
  // The device the command line opened, handed over when the sink is chosen.
  std::unique_ptr<pc::PcmPlayback> device;
  WavSink wave;
  Writer* writer = nullptr;          // the transfer the waits for room belong to; once opened
  std::vector<std::int16_t> frames;  // a chunk as the card takes it
  // Esc was pressed: nothing more of the signal is played, the trailer included.
  bool stopped = false;

  void Open(Writer& w);
  void Pulse(Writer& w, PulseKind kind) { wave.Pulse(w, kind); }
  void Pause(Writer& w, const TapePause& pause);
  void Drain(Writer& /*w*/) {}
  // Waits for Space (the card cannot sense the recorder's keys); Esc ends the transfer.
  void AwaitRecorder(Writer& w);
  SinkReport Finish(Writer& w);

  // The wave's samples, played: waits while the card has no room, looking for Esc.
  void Play(std::span<const std::uint8_t> samples);
  void PlayFrames(std::span<const std::int16_t> samples);
};

// The sink of a run. A variant, not an abstract class: a TAP pulse is then a test of the index and
// a store, inline, with no call at all. Measured once, with a virtual-Pulse variant of
// bench_file_sinks made for the choice (not kept), the whole TAP transfer took 9 % fewer
// instructions than behind a virtual Pulse (the WAV transfer, whose pulse is a call either way,
// 4 % more).
using SignalSink = std::variant<PortSink, TapSink, WavSink, SoundSink>;

}  // namespace writer
