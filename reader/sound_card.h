// The sound card as tapeget's signal source: the capture device the command line opened, the WAV
// file --save-wav keeps of what it records, and what the end of the run tells of both.
//
// A live recording differs from a file in four ways, and only these: it has no end (a load ends
// with Esc, or when its loop is done), it cannot go back, it must be read as fast as it comes (the
// card holds half a second; what is not read by then is lost, an overrun), and it starts when the
// user presses Space, since a sound card has no sense line for the recorder's keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "pc/dos_file.h"
#include "pc/pcm.h"

namespace reader {

struct Reader;

// What --save-wav writes: every frame the card gave, as 16-bit PCM in the capture's own rate and
// channels. The file is made with the first frames, so a run stopped before the tape played
// leaves an existing file as it was; from then on its header is brought up to date with every
// buffer written, so the file is a whole WAV at every moment, even after a crash.
class CaptureWav {
 public:
  // Where it goes (as typed) and what it holds; nothing is touched yet.
  void Prepare(pc::DosFiles& files, std::string path, pc::PcmFormat format);
  bool Wanted() const { return !path_.empty(); }
  bool Begun() const { return begun_; }
  void Write(std::span<const std::int16_t> samples);
  // The last frames and the header's sizes, then the close. A failure is kept for Failure.
  void Finish();
  // The DOS code of the first failure (0: none), and the host's words for it. After a failure
  // the file holds the frames before it, or (none of them) is removed.
  std::uint16_t FailureCode() const { return failure_; }
  const std::string& FailureWords() const { return failureWords_; }
  // The RIFF sizes have 32 bits: a recording longer than they can count stopped being written.
  bool Full() const { return full_; }
  std::uint64_t Frames() const { return dataBytes_ / BytesPerFrame(); }
  const std::string& Path() const { return path_; }
  const pc::PcmFormat& Format() const { return format_; }

 private:
  std::size_t BytesPerFrame() const { return std::size_t{2} * format_.channels; }
  void Flush();
  void Fail(std::uint16_t code);

  pc::DosFiles* files_ = nullptr;
  std::string path_;
  pc::PcmFormat format_{};
  pc::DosFile file_;
  bool begun_ = false;
  bool finished_ = false;
  bool full_ = false;
  std::uint16_t failure_ = pc::kDosOk;
  std::string failureWords_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t dataBytes_ = 0;    // in the file and in the buffer
  std::uint64_t headerBytes_ = 0;  // what the header in the file says
  bool unmade_ = false;            // a failure left no header: the file is removed
};

struct SoundCardState {
  std::string device = "default";  // its name, as --device gave it
  std::unique_ptr<pc::PcmCapture> card;
  CaptureWav wav;
  // Space was pressed at the last "PRESS PLAY ON TAPE": the tape plays.
  bool playing = false;
  // The recording began (a read was made): the end tells what became of it.
  bool begun = false;
  // Overruns that fell where nothing was being read on purpose: the wait for Enter and for Space
  // between a manual calibration and its load.
  std::uint64_t forgivenOverruns = 0;
  // Why the card gave no more, when it stopped (its own words, or that nothing came for long).
  std::string failure;
  // The run loads (not the view, not a calibration alone): overruns may have damaged a program.
  bool loads = false;
};

// The source is the sound card: -is where the form takes an input option, and no file option.
bool SoundCardWanted(const Reader& r);
bool SoundCardSource(const Reader& r);
// Opens the card --device names, in the first format it offers of 44100 and 48000 Hz, mono and
// stereo (those it records in itself before those it converts to); without one the run stops
// with "No sound card found" and the host's reason, before any question.
void OpenSoundCard(Reader& r);
// The card becomes the sound input's source, once the output is settled: the --save-wav file's
// checks and question, the polarity question of -a.
void StartSoundInput(Reader& r);
// The card stopped giving frames: in a load the stop path saves what was read; a screen that
// shows the signal ends. The end of the run says why.
[[noreturn]] void EndOnCardFailure(Reader& r);

}  // namespace reader
