// Shared by the fuzz targets that run whole programs: a scratch folder per process, the small tapes
// they start from (made by tapeout, in-process), whole runs of either program on a fresh simulated
// PC, and the checks every run and every file it leaves must pass. A failed check names itself on
// standard error with the run's transcript, then aborts, so libFuzzer keeps the input.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cbm_tape.h"
#include "common/program_files.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "writer/writer.h"

namespace fuzzing {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] inline void Fail(const std::string& why, const std::string& transcript = {}) {
  std::fprintf(stderr, "\n*** %s\n", why.c_str());
  if (!transcript.empty()) std::fprintf(stderr, "--- transcript ---\n%s\n", transcript.c_str());
  std::abort();
}

// Lines of `text` that begin with `prefix`. The programs' own result lines (STATUS, SAVING) are
// found this way only: an answer or a name from a file may hold any words, but never a line break
// followed by a label padded with code 250 (the command-line targets take that code out of what
// the user types, and a tape name shows codes 0 to 13 as blanks).
inline std::size_t LinesStarting(std::string_view text, std::string_view prefix) {
  std::size_t n = 0;
  for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++n;
  }
  return n;
}

// The SAVING lines that name a file written: a block read to its end that gave no byte has one
// that says it saved nothing.
inline std::size_t SavedLines(std::string_view transcript) {
  const std::string saving = reader::PaddedLabel("SAVING");
  return LinesStarting(transcript, saving) - LinesStarting(transcript, saving + "NOTHING:");
}

// A folder of the process's own, in memory where the host offers it: the runs create and delete
// files on every input.
class Scratch {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

  void Clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  void Write(std::string_view name, std::span<const std::uint8_t> bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(std::string_view name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Exists(std::string_view name) const {
    std::error_code ignored;
    return std::filesystem::exists(path_ / name, ignored);
  }
  // Every entry's name, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  Scratch() {
    std::error_code ignored;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ignored)) {
      base = std::filesystem::temp_directory_path();
    }
    // A process that aborted on a finding left its folder; once it is gone, so is the folder.
    for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
    path_ = base / (std::string(kPrefix) + std::to_string(getpid()));
    std::filesystem::create_directories(path_, ignored);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  static constexpr std::string_view kPrefix = "cbmtape-fuzz-";
  std::filesystem::path path_;
};

// The runs name their files relative to the scratch folder only for as long as they last: between
// runs libFuzzer reads and writes its own files by the paths it was given.
class InScratch {
 public:
  InScratch() : home_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (home_ < 0 || ::chdir(Scratch::Get().path().c_str()) != 0) Fail("cannot enter scratch");
  }
  ~InScratch() {
    if (::fchdir(home_) != 0) Fail("cannot leave scratch");
    ::close(home_);
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  int home_;
};

struct RunResult {
  int code = -1;
  std::string transcript;
};

// A run on a fresh simulated PC whose user answers `answers` in order and whose recorders' keys
// are down; `setup` may script more (keys, a time limit, failing writes).
template <typename Setup>
RunResult RunTapeget(const std::vector<std::string>& params,
                     const std::vector<std::string>& answers, Setup&& setup) {
  pc::sim::SimPc sim;
  reader::Reader r{sim.pc};
  for (const std::string& a : answers) sim.Answer(a);
  setup(sim);
  RunResult out;
  out.code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, params); });
  out.transcript = std::move(sim.transcript);
  return out;
}
inline RunResult RunTapeget(const std::vector<std::string>& params,
                            const std::vector<std::string>& answers = {}) {
  return RunTapeget(params, answers, [](pc::sim::SimPc&) {});
}

template <typename Setup>
RunResult RunTapeout(const std::vector<std::string>& params,
                     const std::vector<std::string>& answers, Setup&& setup) {
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  for (const std::string& a : answers) sim.Answer(a);
  setup(sim);
  RunResult out;
  out.code = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, params); });
  out.transcript = std::move(sim.transcript);
  return out;
}
inline RunResult RunTapeout(const std::vector<std::string>& params,
                            const std::vector<std::string>& answers = {}) {
  return RunTapeout(params, answers, [](pc::sim::SimPc&) {});
}

// --- The tapes the targets start from ----------------------------------------------------------

// A PRG for $0801.
inline Bytes Prg(std::initializer_list<std::uint8_t> program) {
  Bytes prg{0x01, 0x08};
  prg.insert(prg.end(), program.begin(), program.end());
  return prg;
}

// tapeout `prg` into a TAP (or WAV) file in the C64 standard format, answering as a user who takes
// every default.
inline Bytes MakeTape(const Bytes& prg, bool wav, const std::string& tapeName = "T") {
  const Scratch& s = Scratch::Get();
  s.Write("maker.prg", prg);
  std::error_code ignored;
  std::filesystem::remove(s / "maker.out", ignored);
  std::vector<std::string> answers;
  if (wav) answers = {"n", "0"};
  for (const char* a : {tapeName.c_str(), "n", "1", "y"}) answers.push_back(a);
  const RunResult run =
      RunTapeout({s / "maker.prg", wav ? "-ow" : "-ot", s / "maker.out"}, answers);
  if (run.code != pc::kExitOk) Fail("tapeout could not make a tape", run.transcript);
  Bytes tape = s.Read("maker.out");
  std::filesystem::remove(s / "maker.prg", ignored);
  std::filesystem::remove(s / "maker.out", ignored);
  return tape;
}

// Leaders a run of pulses this long or longer; the gaps between copies are far shorter.
inline constexpr std::size_t kLeaderRun = 1000;

// The TAP with every leader cut to `keep` pulses: a fixed speed needs 129 of them, the automatic
// calibration some 3600. The rest of the signal is as tapeout wrote it.
inline Bytes ShortenTapLeaders(const Bytes& tap, std::size_t keep) {
  Bytes out(tap.begin(), tap.begin() + common::kTapHeaderSize);
  for (std::size_t i = common::kTapHeaderSize; i < tap.size();) {
    std::size_t j = i;
    while (j < tap.size() && tap[j] == tap[i]) ++j;
    const std::size_t n = tap[i] != 0 && j - i >= kLeaderRun ? keep : j - i;
    out.insert(out.end(), n, tap[i]);
    i = j;
  }
  common::PatchTapLength(out, out.size());
  return out;
}

// The same cut in the WAV of the same transfer. Each pulse is one cycle that ends rising back to
// the centre value and a pause is silence, so the n-th fall onto the centre from above ends the
// n-th pulse of the TAP, its zeros not counted.
inline Bytes ShortenWavLeaders(const Bytes& wav, const Bytes& tap, std::size_t keep) {
  std::vector<std::size_t> pulseEnds;
  for (std::size_t i = common::kWavHeaderSize + 1; i < wav.size(); ++i) {
    if (wav[i - 1] > common::kWavCentre && wav[i] <= common::kWavCentre) pulseEnds.push_back(i);
  }
  Bytes out(wav.begin(), wav.begin() + common::kWavHeaderSize);
  std::size_t from = common::kWavHeaderSize;
  std::size_t pulse = 0;  // pulses of the TAP before position i
  for (std::size_t i = common::kTapHeaderSize; i < tap.size();) {
    std::size_t j = i;
    while (j < tap.size() && tap[j] == tap[i]) ++j;
    if (tap[i] == 0) {
      i = j;
      continue;
    }
    const std::size_t run = j - i;
    if (run >= kLeaderRun && pulse + run <= pulseEnds.size()) {
      const auto cut = static_cast<long>(pulseEnds[pulse + keep - 1]);
      out.insert(out.end(), wav.begin() + static_cast<long>(from), wav.begin() + cut);
      from = pulseEnds[pulse + run - 1];
    }
    pulse += run;
    i = j;
  }
  out.insert(out.end(), wav.begin() + static_cast<long>(from), wav.end());
  common::PatchWavSizes(out, out.size());
  return out;
}

// Every `factor`-th sample, and the rate to match: at 11025 Hz a C64 tape still reads.
inline Bytes DecimateWav(const Bytes& wav, unsigned factor) {
  Bytes out(wav.begin(), wav.begin() + common::kWavHeaderSize);
  for (std::size_t i = common::kWavHeaderSize; i < wav.size(); i += factor) out.push_back(wav[i]);
  const auto rate = common::kWavWriterRate / factor;
  common::WriteLong(out, common::kWavSampleRateOffset, rate);
  common::WriteLong(out, common::kWavSampleRateOffset + 4, rate);  // bytes per second, 8-bit mono
  common::PatchWavSizes(out, out.size());
  return out;
}

// --- Checks -----------------------------------------------------------------------------------

// FUZZ_SHOW=1 prints every run, to see what an input does: build-fuzz/x_fuzz input.
inline void CheckExitCode(const RunResult& run, std::initializer_list<int> allowed) {
  if (std::getenv("FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "--- exit code %d\n%s\n", run.code, run.transcript.c_str());
  }
  if (std::find(allowed.begin(), allowed.end(), run.code) == allowed.end()) {
    Fail("exit code " + std::to_string(run.code), run.transcript);
  }
}

// A run that ends with 0 has saved nothing it knows to be damaged or short.
inline void CheckCleanEnd(const RunResult& run) {
  if (run.code != pc::kExitOk) return;
  for (const char* doubt : {"SOME ERRORS FOUND", "NOT FINISHED LOADING"}) {
    if (LinesStarting(run.transcript, reader::PaddedLabel("STATUS") + doubt) != 0) {
      Fail(std::string("exit code 0 after \"") + doubt + "\"", run.transcript);
    }
  }
}

// tapeout's own loader on a file tapeget left: what it loads, or nothing when it refuses.
inline std::optional<writer::ProgramImage> LoadWithTapeout(const std::string& path,
                                                           std::uint8_t kind,
                                                           std::string* refusal = nullptr) {
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  w.settings.InputFilePath = path;
  w.settings.InputFileName = "OUTPUT";
  w.settings.InputKind = kind;
  const int code = pc::RunProgram(sim.pc, [&] { writer::LoadProgramFile(w); });
  if (refusal != nullptr) *refusal = sim.transcript;
  if (code != pc::kExitOk) return std::nullopt;
  return w.image;
}

// Every entry of a T64 image tapeget left loads in tapeout, unless its range wrapped past $FFFF,
// which an entry's end address cannot hold. Gives the number of used entries.
inline int CheckT64LoadsInTapeout(const std::string& path, const std::string& transcript) {
  pc::sim::SimPc sim;
  writer::Writer w{sim.pc};
  w.settings.InputFilePath = path;
  w.settings.InputFileName = "OUTPUT.T64";
  w.settings.InputKind = writer::kInputT64;
  int offered = 0;
  if (pc::RunProgram(sim.pc, [&] { offered = writer::OpenT64Image(w); }) != pc::kExitOk) {
    if (sim.transcript.find(" - is empty !") != std::string::npos) return 0;
    Fail("tapeout refuses the image tapeget wrote: " + sim.transcript, transcript);
  }
  for (int entry = 1; entry <= offered; ++entry) {
    const writer::T64EntryInfo info = writer::ReadT64Entry(w, entry);
    const std::string why = writer::T64EntryRefusal(w, entry);
    if (!why.empty()) {
      if (info.end < info.start) continue;
      Fail("tapeout refuses entry " + std::to_string(entry) + ": " + why, transcript);
    }
    if (pc::RunProgram(sim.pc, [&] { writer::LoadT64Entry(w, entry); }) != pc::kExitOk) {
      Fail("tapeout cannot load entry " + std::to_string(entry) + ": " + sim.transcript,
           transcript);
    }
  }
  return offered;
}

// What a tapeget run left in the scratch folder besides `input`, for an output named `output`
// (".p00", ".prg", ".t64", ".raw" or another extension): nothing but the files it reports as
// saved, and each of them one tapeout loads.
inline void CheckTapegetFiles(const RunResult& run, const std::string& input,
                              const std::string& output) {
  const Scratch& s = Scratch::Get();
  const std::size_t saves = SavedLines(run.transcript);
  std::vector<std::string> left = s.Names();
  left.erase(std::remove(left.begin(), left.end(), input), left.end());
  const std::string ext = output.substr(output.rfind('.'));

  if (ext == ".raw") {
    if (left.size() != saves) Fail("RAW files left do not match the blocks saved", run.transcript);
    const std::string prefix = output.substr(0, std::min<std::size_t>(5, output.size() - 4));
    for (const std::string& name : left) {
      if (name.rfind(prefix, 0) != 0 || name.size() != 12) Fail("stray file " + name);
      if (s.Read(name).size() > common::kMaxProgramBytes) Fail("RAW file too long: " + name);
    }
    return;
  }
  if (ext == ".t64") {
    // The new-image dialogue makes the image before the signal file is opened.
    if (left.size() > 1 || (!left.empty() && left[0] != output)) Fail("stray file", run.transcript);
    if (left.empty()) {
      if (saves != 0) Fail("saved into a T64 image that is not there", run.transcript);
      return;
    }
    const int used = CheckT64LoadsInTapeout(s / output, run.transcript);
    if (static_cast<std::size_t>(used) != saves) {
      Fail("the image holds " + std::to_string(used) + " entries after " + std::to_string(saves) +
               " saves",
           run.transcript);
    }
    return;
  }
  if (saves > 1) Fail("one program saved more than once", run.transcript);
  if (left.size() != saves || (saves == 1 && left[0] != output)) {
    Fail("files left do not match the SAVING lines", run.transcript);
  }
  if (saves == 0) return;
  const std::uint8_t kind = ext == ".p00" ? writer::kInputP00 : writer::kInputPrg;
  std::string refusal;
  if (!LoadWithTapeout(s / output, kind, &refusal)) {
    Fail("tapeout refuses the file tapeget saved: " + refusal, run.transcript);
  }
}

}  // namespace fuzzing
