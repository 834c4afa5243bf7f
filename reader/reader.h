// tapeget's one context record: everything one run owns, and the procedures that work on it.
//
// The stages run in one direction: a source (printer port, TAP file or WAV file, chosen once)
// gives pulse lengths to the pulse stream, the decoder turns them into bytes and blocks and
// reports its outcomes as values, the outputs show and save them, and only the run loops (and the
// stop path of the pulse stream) end the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cbm_tape.h"
#include "common/console.h"
#include "common/program_files.h"
#include "pc/pc.h"
#include "reader/audio_input.h"
#include "reader/sound_card.h"

namespace reader {

// Pulse lengths in pulse units of about 3 microseconds (3.7 timer clocks on the printer port,
// 2.7 units per TAP unit from a file). 16 bits from the printer port, 0..255 from a file.
using PulseUnits = std::uint16_t;

// Output kinds, from the extension of the first parameter.
inline constexpr std::uint8_t kOutputOther = 0;
inline constexpr std::uint8_t kOutputPrg = 1;
inline constexpr std::uint8_t kOutputP00 = 2;
inline constexpr std::uint8_t kOutputT64 = 3;
inline constexpr std::uint8_t kOutputRaw = 4;

// LoadStatus values.
inline constexpr std::uint8_t kStatusNoErrors = 0;
inline constexpr std::uint8_t kStatusSomeErrors = 1;
inline constexpr std::uint8_t kStatusSoFarNoErrors = 2;
inline constexpr std::uint8_t kStatusNotFinished = 3;

inline constexpr std::size_t kInputBufferSize = 26000;
inline constexpr std::size_t kDataBufferSize = 65534;
inline constexpr std::uint8_t kCalibrationSpeedNotSet = 5;
// HeaderBuffer holds a block copy from its countdown on: the header block starts after it.
inline constexpr std::size_t kHeaderBlockPosition = common::kCountdownLength;
inline constexpr std::size_t kStartPosition = kHeaderBlockPosition + common::kHeaderStartOffset;
inline constexpr std::size_t kNamePosition = kHeaderBlockPosition + common::kHeaderNameOffset;

// A WAV signal's polarity: as the signal is (FromTape: the question was not answered yes), or
// forced either way by an option or by yes to the question.
enum class Polarity : std::uint8_t { FromTape, Inverted, NotInverted };

// What the command line's long options said (reader/front_end.cpp): each answers its question,
// which is then not asked. Unset: asked as usual.
struct ReaderOptions {
  std::optional<std::string> title;      // --title: a new T64 image's
  std::optional<std::uint16_t> entries;  // --entries: a new T64 image's
  bool overwrite = false;                // --overwrite: an existing PRG or P00 file
  std::optional<bool> invert;            // --invert, --no-invert
  bool yes = false;                      // --yes: every confirmation
  std::string device = "default";        // --device: the sound card of -is
  std::optional<std::string> saveWav;    // --save-wav: where the sound card's recording goes too
};

struct ReaderSettings {
  // The first three parameters upper-cased (letters a to z only): option comparisons, extension
  // tests and the names messages show. Some steps rewrite them ("-IT" becomes "-IW", Param2 is
  // emptied after a manual calibration).
  std::string Param1, Param2, Param3;
  // Every parameter as typed: file access uses these spellings.
  std::vector<std::string> typed;
  std::string SignalFileArg;   // as typed; empty means "ask"
  std::string SignalFileName;  // as typed or answered: the file actually opened
  std::uint8_t OutputKind = kOutputOther;
  bool FileSource = false;
  bool TapSource = false;
  std::uint16_t LptStatusPort = 0;
  std::uint16_t speed = 0;
  std::uint8_t CalibrationSpeed = kCalibrationSpeedNotSet;
  bool AutoCalibrate = false;
  std::uint8_t PolarityMask = 0xFF;
  bool InputEnded = false;
  Polarity polarity = Polarity::FromTape;
  ReaderOptions options;
};

// Where pulses come from; fixed once the source is set up, before the first pulse.
// A TAP file of version 2 (the C16/+4's half-wave tapes) stores each half of a pulse apart.
enum class SourceKind : std::uint8_t { PrinterPort, TapFile, TapHalfWaveFile, WavFile };

// What a TAP pulse byte gives: the 8-bit length and the whole one (PulseStreamState).
struct TapByteLengths {
  PulseUnits wide = 0;
  std::uint8_t narrow = 0;
};

struct FileSourceState {
  pc::DosHandle file = pc::kNoHandle;
  std::vector<std::uint8_t> InputBuffer;  // kInputBufferSize bytes once a file is opened
  std::uint16_t BufferPos = kInputBufferSize;
  std::uint16_t fill = 0;
  common::TapHeader tap;  // the header of a TAP source as read
  // Every pulse byte's lengths for this header, worked out when the file is opened, so that a
  // pulse costs a look-up (the 0 byte is a pause, read on its own path).
  std::array<TapByteLengths, 256> tapLengths{};
};

struct SamplerState {
  std::uint16_t LastEdgeTime = 0;
};

struct PulseStreamState {
  PulseUnits CurrentPulse = 0;
  PulseUnits PreviousPulse = 0;
  bool PulseLost = false;
  // The newest pulse's whole length, from every source: a file's lengths are cut to 8 bits (and a
  // WAV cycle above 255 units is no pulse) in CurrentPulse, which the standard classes were made
  // with; the C16/+4's long pulses need all of it.
  PulseUnits WidePulse = 0;
  // A lost pulse's stretch without pulses, in pulse units, as far as the source can tell (a TAP
  // pause's stored length, a WAV cycle too long for a pulse); 0 when it cannot.
  std::uint32_t GapUnits = 0;
  bool GapExact = false;  // the source timed the stretch (it did not only know it was long)
  // The signal's time up to the end of the newest pulse, in pulse units, lost pulses included:
  // inside a block every byte lasts as long as every other, so a byte's place is found again from
  // its time after a lost or an added pulse, or a dropout.
  std::uint64_t SignalTime = 0;
  std::uint64_t PulseStart = 0;  // SignalTime before the newest pulse
};

// How much one copy of a block gave at a place.
enum class ByteState : std::uint8_t { Missing, Unsure, Sure };

// One copy of a block as it was read, every byte at its place counted from the copy's first
// countdown byte: a byte whose marker came late (a lost or an added pulse, a dropout) is put where
// its time says it belongs, so the places of both copies agree and each can stand in for the
// other.
struct CopyRecord {
  std::vector<std::uint8_t> value;  // kCopyPlaces, allocated by RunReader
  std::vector<ByteState> state;
  std::size_t places = 0;     // one past the furthest place read
  bool begun = false;         // its first byte marker was found
  bool ended = false;         // its end was found: the end marker, or the shorts that follow a copy
  std::size_t endPlaces = 0;  // with `ended`: one past its last byte (the checksum)
  bool cut = false;           // the signal stopped inside it (a stop, or a silence for good)
  bool repeat = false;        // its countdown (or where it stood) says it is the second copy
  // Where the places were worked out across a stretch without pulses whose length the source
  // could not tell (a TAP file of version 0, the printer port): from there on the places are only
  // as good as a guess, until the countdown (for the copy's start) or the block's end (for what
  // follows the last such stretch) fixes them. Each chain runs to the next one's start.
  bool startFloating = false;
  std::vector<std::size_t> chainStarts;
  bool anchored = false;  // its places have been put right by its countdown and end
};

// One copy per tape block (the countdown, every data byte, the checksum) at the most: its places.
inline constexpr std::size_t kCopyPlaces = common::kCountdownLength + kDataBufferSize + 1;

// What a block's copies give together, and the verdict on it: the decision whether a load is
// clean is taken here, in one place.
struct BlockVerdict {
  bool judged = false;
  std::size_t dataBytes = 0;      // without the checksum
  bool complete = false;          // its end is known (and every place up to it read or missing)
  bool allSure = false;           // every byte is sure in at least one copy
  bool checksumRead = false;      // the checksum byte was read (sure or not)
  bool checksumOk = false;        // the data's XOR equals it
  bool lengthOk = true;           // the data is as long as the header says
  std::uint32_t conflicts = 0;    // places where both copies are sure and differ
  std::uint32_t unsureBytes = 0;  // places sure in neither copy (or missing)
};

// How the block being read comes: two copies (the standard format), one (FAST SAVE 64), or a
// turbo block whose own reader judges it.
enum class BlockKind : std::uint8_t { None, TwoCopies, OneCopy, Turbo };

// The pulse the copy reader took last, and those it gives back to take again.
struct TakenPulse {
  PulseUnits value = 0;
  std::uint64_t start = 0, end = 0;  // the signal's time at its start and at its end
  bool lost = false;
  bool lengthKnown = true;  // a lost pulse whose stretch the source timed
};

struct DecoderState {
  // The class width the reciprocal below was made for: a class is then a multiplication and a
  // shift, exactly the quotient for every 16-bit length and width. Width 0 divides as 1.
  std::uint16_t classWidth = 0;
  std::uint64_t classReciprocal = (std::uint64_t{1} << 32) + 1;
  std::uint16_t previousCode = 0;
  // The C16/+4 search has taken a block's first bit: its two lengths are PreviousPulse and
  // pendingValue, for the copy reader to take first.
  bool PendingPair = false;
  std::uint8_t pendingValue = 0;
  bool PassActive = false;
  bool checkPass = false;
  std::uint16_t ReadErrors = 0, ChecksumErrors = 0, CompareErrors = 0;
  std::uint16_t ReadIndex = 0;
  // The last READ pass had bytes left over once DataBuffer was full: its block is incomplete.
  bool dataDropped = false;
  std::uint8_t LoadStatus = kStatusNoErrors;
  std::uint8_t ErrorRow = 1;  // StatusRow lives in the console (ReadCursorRow sets it)
  std::array<std::uint8_t, common::kHeaderBlockSize> HeaderBuffer{};
  std::vector<std::uint8_t> DataBuffer;  // kDataBufferSize bytes, allocated by RunReader
  // A turbo block's start and end addresses, which its RAW file holds in front of the data: kept
  // apart from DataBuffer, so that the largest program still fits it whole.
  std::array<std::uint8_t, 4> turboAddresses{};
  bool turboAddressesHeld = false;

  // The copies of the block being read, the header's while a header is read.
  CopyRecord first, second;
  BlockKind block = BlockKind::None;
  // The passes over the block are over and it has been judged; until then a stop judges it as it
  // stands.
  bool passesDone = false;
  // The data bytes the header announces for the block being read (0: not known).
  std::size_t expectedBytes = 0;
  bool expectedKnown = false;
  BlockVerdict verdict;
  // The header shown last was sure: every byte sure in a copy, its checksum right.
  bool headerSure = true;
  // Where FindBlock left the copy: the end of the leader's last short pulse, and the leader's mean
  // pulse time, from which a byte's time is known before a byte has been read.
  std::uint64_t leaderEnd = 0;
  std::uint64_t copyStart = 0;     // the start of the copy's first byte marker found
  bool copyStartFloating = false;  // a stretch of unknown length lay between the leader and it
  std::uint64_t shortTime = 0;
  PulseUnits leaderPulse = 0;         // the mean length of the leader's short pulses at its end
  PulseUnits calibrationPulse = 0;    // their mean length where the calibration ended
  std::uint16_t calibratedWidth = 0;  // the width the calibration gave for that length
  // The time one byte takes in the copy being read, in pulse units (0: not measured yet).
  std::uint64_t byteTime = 0;
  // The class width the block began with: the copies move it with the tape's speed, and it is put
  // back once they are read.
  std::uint16_t blockWidth = 0;
  // Pulses the copy reader gives back, oldest first, and the one it took last.
  std::array<TakenPulse, 4> returned{};
  std::size_t returnedCount = 0;
  TakenPulse last;
};

struct FoundHeaderRecord {
  std::uint8_t type = 0;
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint16_t size = 0;
  std::string FoundName;  // 16 characters, codes 0..13 as blanks
};

struct OutputState {
  std::string OutputName;  // upper-cased: what messages show
  std::string OutputPath;  // as typed: what files are opened by
  std::string RawPrefix;   // upper-cased, and as typed below
  std::string rawPrefixPath;
  std::uint16_t RawBlockNumber = 0;
  common::T64Directory t64;
  bool T64Collecting = false;
  bool BlankLinesDone = false;
  // A RAW block's name was the signal file's: nothing was written, and the run ends.
  bool reachedSignalFile = false;
  std::uint32_t filesSaved = 0;  // PRG, P00, RAW files or T64 entries this run has written
  std::uint32_t savesTried = 0;  // blocks read that a save was begun for, written or not
  // A stretch of signal that formed no block was shown, and nothing has been saved since: the run
  // cannot end as a clean one.
  bool unreadShown = false;
  // The single-file loop looks on past the program it saved, for signal it could not read: a stop
  // there leaves the screen as it is.
  bool lookingOnward = false;
};

// The search's watch for signal that forms no block tapeget reads (another tool's turbo format,
// say): pulses in windows of a steady spread count as signal; the block found at last starts with
// its leader, the last long steady run, and what came before it was not read.
struct UnreadWatch {
  bool active = false;
  std::uint64_t signal = 0;   // pulse units of signal in the search so far
  std::uint64_t firstAt = 0;  // where the first window of signal began
  bool any = false;
  std::uint32_t count = 0;  // the window being filled
  PulseUnits lo = 0, hi = 0;
  std::uint64_t windowTime = 0, windowStart = 0;
  std::uint32_t runLength = 0;  // the steady run being followed
  std::uint64_t runSum = 0;
  PulseUnits runMean = 0;
  std::uint64_t signalAtRunStart = 0;
  std::uint64_t signalBeforeLeader = 0;  // the signal before the last long steady run began
  bool leaderSeen = false;
  // What the last search passed over: its length and where it began.
  std::uint64_t unread = 0, unreadFrom = 0;
};

// The formats beyond the standard one that tapeout writes: recognised from the tape itself, read
// by decoders of their own on the same pulse stream (tape_formats.cpp, turbo_decoder.cpp,
// c16_decoder.cpp).
enum class TapeFormat : std::uint8_t {
  Standard,        // C64, VIC20, PET, FAST CBM: the standard decoder alone
  Turbo64,         // a turbo header with the C64 loader: stub block, then the turbo block
  TurboVic,        // the same with the VIC20 loader
  FastSaveLoader,  // a header for $02A7-$0304: the FAST SAVE 64 loader's, if its block says so
  FastSave64,      // the program header after that loader: its block comes once
  C16,             // the C16/+4's own classes and end marker
};

struct TurboState {
  PulseUnits threshold = 0;  // a pulse longer than this is a 1
};

enum class WatchStage : std::uint8_t { Run, AfterLong, AfterMarker, InBit };

struct C16State {
  // The whole run reads C16/+4 blocks (and, unless the TAP header names the machine, standard
  // ones too, told apart at each leader's end).
  bool active = false;
  // NextPulse maps the wide lengths onto the standard classes: while C16/+4 blocks are searched
  // and read.
  bool scale = false;
  // The block being read ends with the C16/+4 end marker.
  bool framing = false;
  // Where the watch of a standard search is: measuring a leader, or after its end, in a C16/+4
  // byte marker and the bit after it.
  WatchStage watchStage = WatchStage::Run;
  PulseUnits watchFirst = 0, watchSecond = 0;  // the bit's two lengths
  // The watch saw a C16/+4 block begin; the standard search was handed the bit's second pulse as
  // a lost one (its classes cannot take these pulses) and FindBlock goes on with FindC16Block.
  bool blockSeen = false;
  // A standard search is running: the watch for a C16/+4 block is on.
  bool searching = false;
  // The class bounds in wide pulse units: too short, short, medium, long, too long above the last.
  std::array<PulseUnits, 4> bounds{};
  // The steady run of wide lengths seen last: the leader being passed.
  std::uint32_t runLength = 0, runSum = 0;
  PulseUnits runMean = 0;
  // The 8-bit length the source gave before the mapping.
  PulseUnits sourcePulse = 0;
  // The width the standard blocks are read with while the C16/+4 blocks use their own.
  std::uint16_t standardSpeed = 0;
};

// In a RAW load, which block the last ones announce: RAW blocks are not shown as headers, but a
// turbo block and a FAST SAVE 64 program are read only when they are expected.
enum class RawNext : std::uint8_t {
  Any,
  Stub,
  TurboBlock,
  FastSaveLoader,
  FastSaveHeader,
  OneCopy
};

struct FormatState {
  TapeFormat format = TapeFormat::Standard;  // of the header shown last
  RawNext rawNext = RawNext::Any;
  // The block read last was the FAST SAVE 64 loader: the next program header's block comes once.
  bool fastSaveLoaderRead = false;
  std::string fastSaveName;  // the 16 name bytes of the loader's header
  TurboState turbo;
  C16State c16;
};

struct Reader;

// The passes over a block, as the screen shows them: the first copy (READING), the repeat
// (CHECKING), the one copy of a FAST SAVE 64 program, a turbo block.
enum class PassKind : std::uint8_t { Read, Check, Single, Turbo };

// What a pass reports while it reads, for whoever shows it: the passes never write the screen
// themselves. The counts are the decoder state's.
class LoadDisplay {
 public:
  virtual ~LoadDisplay() = default;
  // FindBlock passed a block's leader (a RAW load's screen makes room for the block's rows then).
  virtual void LeaderPassed() = 0;
  virtual void PassBegun(PassKind kind) = 0;
  // The data bytes the pass has read so far (the countdown not counted).
  virtual void BytesCounted(std::uint32_t count) = 0;
  // ShowErrors' kinds: a read error, a parity error, a difference between the copies.
  virtual void ErrorCounted(int kind) = 0;
  // The pass lost its place and found it again at a byte marker.
  virtual void Resynchronised() = 0;
  virtual void BufferFull() = 0;
  // A turbo block's own addresses, which replace those its header showed.
  virtual void AddressesRead(std::uint16_t start, std::uint16_t end) = 0;
  // `cut`: the signal stopped inside the pass.
  virtual void PassEnded(PassKind kind, bool cut) = 0;
};

// The default display: the load screen tapeget has always drawn, row for row.
class ScreenLoadDisplay final : public LoadDisplay {
 public:
  explicit ScreenLoadDisplay(Reader& r) : r_(r) {}
  void LeaderPassed() override;
  void PassBegun(PassKind kind) override;
  void BytesCounted(std::uint32_t count) override;
  void ErrorCounted(int kind) override;
  void Resynchronised() override;
  void BufferFull() override;
  void AddressesRead(std::uint16_t start, std::uint16_t end) override;
  void PassEnded(PassKind kind, bool cut) override;

 private:
  Reader& r_;
};

struct Reader {
  explicit Reader(pc::Pc& pc) : pc(pc), console(pc, common::ProgramVariant::Reader) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  pc::Pc& pc;
  common::Console console;
  ReaderSettings settings;
  SourceKind source = SourceKind::PrinterPort;
  FileSourceState file;
  AudioInputState audio;  // a WAV (any audio) file's samples and their detector, or the card's
  SoundCardState soundCard;
  SamplerState sampler;
  PulseStreamState pulses;
  DecoderState decoder;
  FoundHeaderRecord FoundHeader;
  OutputState output;
  FormatState formats;
  UnreadWatch unread;
  // The exit code of an end that is not an error message: 1 once a save failed or a program was
  // saved with errors, so a script can tell a clean load from a doubtful one.
  int exitCode = pc::kExitOk;
  ScreenLoadDisplay screen{*this};
  LoadDisplay* display = &screen;
};

// Front end (front_end.cpp). `params` are the command-line parameters without the program name,
// long options included.
void RunReader(Reader& r, const std::vector<std::string>& params);
void ParseReaderCommandLine(Reader& r, const std::vector<std::string>& params);
// Exit code 2 for a command line that cannot be used; 0 when help was asked for. `why`, when
// given, stands above the usage.
[[noreturn]] void ShowReaderUsage(Reader& r, int exitCode = pc::kExitUsage,
                                  std::string_view why = {});
// A command line whose run only prints lines (help, the version, a refusal of the options): the
// host shows them as plain lines below the command.
bool PrintsOnly(const std::vector<std::string>& words);
// The polarity question of a WAV source ("-a" only; an option answers it) and the mask it gives.
void AskPolarity(Reader& r);
// The answers the options gave to the output files' questions; nothing: the question is asked.
std::optional<std::string> GivenOverwrite(const Reader& r);
std::optional<std::string> GivenT64Title(const Reader& r);
std::optional<std::string> GivenT64Entries(const Reader& r);
void DetectOutputKind(Reader& r);
void CheckPrinterPort(Reader& r, int n);
void CalibrationRun(Reader& r);
void StartLoading(Reader& r);

// Printer-port sampler (lpt_sampler.cpp) and calibration screen (calibration_screen.cpp).
void InitSampleTimer(Reader& r);
PulseUnits LptPulse(Reader& r);
[[noreturn]] void SpeakerEchoMode(Reader& r);
void BlankWait(Reader& r);
void PacingWait(Reader& r);
void CalibrationScreen(Reader& r);

// File sources (file_sources.cpp; the per-pulse steps inline below).
void OpenSignalFile(Reader& r);
std::uint8_t ReadInputByte(Reader& r);
// ReadInputByte when the buffer has no byte left for it: refills first.
std::uint8_t ReadInputByteRefilling(Reader& r);
void RefillInput(Reader& r);
std::uint8_t FilePulse(Reader& r);
std::uint8_t TapPulse(Reader& r);
// A version 2 pulse: two half-wave bytes (or records) that make one whole pulse.
std::uint8_t TapHalfWavePulse(Reader& r);
// A TAP 0 byte: the stretch without pulses (and its length's bytes, from version 1 on).
std::uint8_t TapPause(Reader& r);
std::uint8_t WavPulse(Reader& r);
// Empties the input buffer and moves the file to `offset` (the start of a load).
void RepositionInput(Reader& r, std::uint64_t offset);

// Pulse stream (pulse_stream.cpp; NextPulse inline below).
std::uint8_t NextPulse(Reader& r);
// NextPulse's Esc test and flash (of a pulse that is not lost) one access at a time, as a grant
// that no longer covers them asks.
void SeeEscAndFlash(Reader& r);
// Esc seen, with the flash's accesses paid for: they are given back, and the flash is made only
// if StopLoad returns.
void StopOnEsc(Reader& r, std::uint32_t flashAccesses);
bool PlayPending(Reader& r);
void WaitForPlay(Reader& r);
void StopLoad(Reader& r);

// Decoder (decoder.cpp).
//
// The standard classes: a pulse's length divided by the class width `speed` (the C16/+4 decoding
// maps its pulses onto them).
inline constexpr std::uint16_t kClassTooShort = 0;
inline constexpr std::uint16_t kClassShort = 1;
inline constexpr std::uint16_t kClassMedium = 2;
inline constexpr std::uint16_t kClassLong = 3;
inline constexpr std::uint16_t kClassTooLong = 4;  // and every class above
// The automatic calibration: the first rounds settle and are not summed; the sum of the others'
// two widths over the divisor, plus the source's offset, is the class width.
inline constexpr int kCalibrationRounds = 17;
inline constexpr int kCalibrationFirstSummed = 6;
inline constexpr std::uint16_t kCalibrationDivisor = 29;
inline constexpr std::uint16_t kCalibrationOffsetTap = 5;
inline constexpr std::uint16_t kCalibrationOffsetOther = 3;
// ShowErrors' kinds.
inline constexpr int kErrorRead = 1;
inline constexpr int kErrorChecksum = 2;
inline constexpr int kErrorCompare = 3;

// A leader is longer than this many short pulses in a row; the gap between a block's two copies is
// not. A C16/+4 leader needs more steady pulses than either stretch of its longer gap holds.
inline constexpr std::uint32_t kLeaderShorts = 128;
inline constexpr std::uint32_t kC16LeaderShorts = 512;

// A stretch without any byte marker longer than this (pulse units, about a quarter of a second, a
// hundred times the longest dropout a tape that still loads has) is no dropout: the signal has
// stopped. Inside a copy it ends the copy; before a block's first marker it starts the search
// again.
inline constexpr std::uint64_t kLongestDropout = 83000;

// The pair codes the copy reader acts on (the others are doubtful bits).
inline constexpr std::uint8_t kPairBit0 = 0;
inline constexpr std::uint8_t kPairBit1 = 1;
inline constexpr std::uint8_t kPairUncertain = 2;
inline constexpr std::uint8_t kPairMarkerInBit = 5;

// A pulse's class: its length divided by the class width. A division per pulse and per pair would
// cost more than all the rest of a pulse: the quotient comes from a reciprocal of the width, made
// again whenever the width has changed. With m = 2^32 / width + 1, (length x m) >> 32 is
// length / width for all lengths and widths below 2^16.
[[gnu::always_inline]] inline std::uint16_t PulseClass(Reader& r, std::uint16_t length);

bool IsByteMarker(Reader& r);
std::uint8_t ClassifyPair(Reader& r, std::uint16_t firstClass, std::uint16_t secondClass);
void FindBlock(Reader& r);
std::uint8_t CalibrateSpeed(Reader& r);
// How much of DataBuffer a pass may store into.
std::size_t StoreLimit(const Reader& r);

// Block copies (block_copies.cpp). FindBlock has found a copy's first byte marker; each of these
// reads from there. The header's announced size makes the length a block is judged by.
void ExpectBlock(Reader& r, std::size_t dataBytes);
void ExpectAnyBlock(Reader& r);
// Both copies of a block read as a header: true when they give a block of a header's length, with
// HeaderBuffer filled and headerSure set.
bool ReadHeaderBlock(Reader& r);
// A READ pass's start: counters, position and status cleared, the pass active.
void StartReadPass(Reader& r);
// The first copy of a data block, then (CheckPass) its repeat; each leaves DataBuffer, ReadIndex
// and LoadStatus as the copies read so far give them.
void ReadPass(Reader& r);
void CheckPass(Reader& r);
// The one copy of a FAST SAVE 64 program, judged by its checksum and length alone.
void ReadSingleCopy(Reader& r);
// The copies read so far put together into DataBuffer and ReadIndex, and judged: LoadStatus and
// the verdict. A turbo block keeps its own reader's verdict.
void JudgeBlock(Reader& r);
// A copy's places put right by its countdown (which also tells whether it is the repeat).
void AnchorCopy(const DecoderState& d, CopyRecord& copy);
void ShowErrors(Reader& r, int kind);
// A RAW load's line breaks before its first block, which make room for the blocks' rows.
void MakeRawRoom(Reader& r);

// Formats beyond the standard one (tape_formats.cpp, turbo_decoder.cpp, c16_decoder.cpp).
//
// Recognises the format of the header ShowHeader has just shown and says it on its FOUND row.
void NoteHeaderFormat(Reader& r);
// Reads the block that follows a program header (FindBlock has passed its leader), as its format
// asks; false when it was a loader that is listed but not saved, so the search goes on.
bool ReadProgramBlock(Reader& r);
// The RAW loop's search and block: a turbo block has no leader to search for, and a FAST SAVE 64
// program has one copy; every other block is FindBlock's and both passes'.
void FindRawBlock(Reader& r);
void ReadRawBlock(Reader& r);
// The turbo block: pilot, threshold, sync, addresses, data and checksum into DataBuffer (the
// addresses kept in front of the data when `keepAddresses` is set), with the pass's rows and
// LoadStatus; false when no turbo block began within the search's reach.
bool ReadTurboBlock(Reader& r, bool keepAddresses);
// The pulse stream's share of the C16/+4 decoding: maps the newest pulse onto the standard classes
// while C16/+4 blocks are read, and watches a standard search for a C16/+4 block. Inline below:
// outside both it does nothing, on nearly every pulse of a load.
void ShapePulse(Reader& r);
void MapOrWatchPulse(Reader& r);
// FindBlock's search while the run reads C16/+4 blocks; true once a block's first byte marker has
// passed, false when the signal was lost (or a C16/+4 marker turned out to be none).
bool SearchesC16(const Reader& r);
bool FindC16Block(Reader& r);

// The watch for signal no block was read from (unread_signal.cpp): FindBlock begins and ends it,
// the pulse stream feeds it while it searches.
void BeginUnreadWatch(Reader& r);
void EndUnreadWatch(Reader& r, bool blockFound);
void WatchUnread(Reader& r);
// Shows the stretch the last search passed over, when it is long enough to be a program (and
// marks the run as not clean); true when it showed one.
bool ShowUnread(Reader& r);
// The single-file loop's look past the program it saved, through the rest of a signal file.
void LookOnward(Reader& r);

// Header catalogue (header_catalogue.cpp).
void ShowHeader(Reader& r);
// A tape name as the catalogue shows it: bytes that would move the teletype's cursor or ring its
// bell are blanks.
std::string ShownName(std::span<const std::uint8_t> name);
void ShowStatus(Reader& r);
// A screen label: the word padded with code 250 to ten characters, then a blank, so that every
// value starts at column 12.
inline constexpr std::size_t kLabelWidth = 10;
std::string PaddedLabel(std::string_view word);
// Types 1 and 3: the headers a program's data block follows.
bool IsProgramType(std::uint8_t type);

// Output files (output_files.cpp). The T64 steps give the DOS code of the step that failed.
void PrepareOutput(Reader& r);
void MakeRawPrefix(Reader& r);
bool T64DirectoryFull(const Reader& r);
// Why the image can take no further entry: its directory is full, or its file has grown beyond
// the 32-bit data offsets; empty while it can.
std::string T64NoRoom(const Reader& r);
// A program header the image has no room for: the program is named on the row its READING line
// would take, as not saved, and the run's exit code becomes 1.
void RefuseProgram(Reader& r, const std::string& reason);
void SaveBlock(Reader& r);
// The SAVING line, printed once the file is written (a T64 image's used entries already count
// the new one).
void ShowSaving(Reader& r);
[[nodiscard]] std::uint16_t CreateT64Image(Reader& r, const std::string& title,
                                           std::uint16_t entries);
// Reads OutputPath's header and directory into output.t64.
[[nodiscard]] std::uint16_t ReadT64Image(Reader& r);
// Writes `image`'s header and directory over the start of OutputPath (a new file when `create`
// is set); unless `create` is set, first `data` at `dataOffset`.
[[nodiscard]] std::uint16_t WriteT64Image(Reader& r, const common::T64Directory& image, bool create,
                                          std::span<const std::uint8_t> data = {},
                                          std::uint64_t dataOffset = 0);
// Adds the block as a new entry of the image on disk; false (reported on screen) when it could
// not be added.
bool AddT64Entry(Reader& r);
// How many bytes of DataBuffer a save writes: every byte stored, less the block's checksum when
// the READ pass stored it.
std::size_t SavedByteCount(const Reader& r);

// Run loops (loops.cpp).
[[noreturn]] void SingleFileLoop(Reader& r);
[[noreturn]] void T64Loop(Reader& r);
[[noreturn]] void RawLoop(Reader& r);
[[noreturn]] void EndRun(Reader& r);

// --- The per-pulse path ---------------------------------------------------------------------
//
// Inline, so that the decoder's loops take a pulse without a call: a TAP pulse is a buffer byte
// and a look-up, then the Esc test and the flash. Refills, pauses, the WAV search and the printer
// port stay out of line.

inline std::uint8_t ReadInputByte(Reader& r) {
  FileSourceState& f = r.file;
  // An empty buffer (BufferPos 26000) never passes this test, as fill is at most 26000.
  if (f.BufferPos >= f.fill) return ReadInputByteRefilling(r);
  const std::uint8_t value = f.InputBuffer[f.BufferPos];
  ++f.BufferPos;
  if (f.BufferPos >= f.fill) f.BufferPos = kInputBufferSize;
  return value;
}

inline std::uint8_t TapPulse(Reader& r) {
  const std::uint8_t b = ReadInputByte(r);
  if (b == 0) return TapPause(r);
  const TapByteLengths& lengths = r.file.tapLengths[b];
  r.pulses.WidePulse = lengths.wide;
  return lengths.narrow;
}

inline std::uint8_t FilePulse(Reader& r) {
  switch (r.source) {
    case SourceKind::TapFile:
      return TapPulse(r);
    case SourceKind::TapHalfWaveFile:
      return TapHalfWavePulse(r);
    default:
      return WavPulse(r);
  }
}

inline void ShapePulse(Reader& r) {
  const C16State& c = r.formats.c16;
  if (r.unread.active) WatchUnread(r);
  if (c.scale || c.searching) MapOrWatchPulse(r);
}

// Every source takes about this many units off a pulse's time (TAP 32, WAV 37, printer port 30):
// added back, lengths add up to time.
inline constexpr std::uint32_t kPulseTimeOffset = 32;

// Always inline: the decoder takes pulses in a dozen places, and a call would cost a good part of
// a TAP pulse.
[[gnu::always_inline]] inline std::uint8_t NextPulse(Reader& r) {
  PulseStreamState& p = r.pulses;
  p.PreviousPulse = p.CurrentPulse;
  if (r.settings.speed == 0) r.settings.speed = 1;  // the decoder divides by it
  switch (r.source) {
    case SourceKind::TapFile:
      p.CurrentPulse = TapPulse(r);  // each sets WidePulse
      break;
    case SourceKind::TapHalfWaveFile:
      p.CurrentPulse = TapHalfWavePulse(r);
      break;
    case SourceKind::WavFile:
      p.CurrentPulse = WavPulse(r);
      break;
    case SourceKind::PrinterPort:
      p.CurrentPulse = LptPulse(r);
      p.WidePulse = p.CurrentPulse;
      break;
  }
  p.PulseStart = p.SignalTime;
  p.SignalTime += p.WidePulse != 0 ? std::uint64_t{p.WidePulse} + kPulseTimeOffset : p.GapUnits;
  ShapePulse(r);
  const PulseUnits current = p.CurrentPulse;
  // The Esc test and the flash, paid for in one step while the back end's grant covers them:
  // three accesses counted one by one would each wait for the count before.
  const std::uint32_t flashAccesses = current != 0 ? common::kFlashPaletteAccesses : 0;
  if (!r.pc.Prepay(common::kEscPressedAccesses + flashAccesses)) [[unlikely]] {
    SeeEscAndFlash(r);
  } else if (common::EscPressedPaid(r.console)) [[unlikely]] {
    StopOnEsc(r, flashAccesses);
  } else if (flashAccesses != 0) {
    common::FlashPalettePaid(r.console);
  }
  p.PulseLost = current == 0;
  return static_cast<std::uint8_t>(current & 0xFF);
}

[[gnu::always_inline]] inline std::uint16_t PulseClass(Reader& r, std::uint16_t length) {
  DecoderState& d = r.decoder;
  const std::uint16_t width = r.settings.speed;
  if (width != d.classWidth) {
    d.classWidth = width;
    // NextPulse never leaves `speed` at 0; the guard only keeps a stray caller from dividing by
    // it.
    d.classReciprocal = (std::uint64_t{1} << 32) / (width == 0 ? 1u : width) + 1;
  }
  return static_cast<std::uint16_t>((length * d.classReciprocal) >> 32);
}

}  // namespace reader
