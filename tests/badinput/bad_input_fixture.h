// Bad inputs for both programs, as rows of one table: the files a run finds in its folder, its
// command line and answers, and what it must give: the message, the exit code and what is left of
// the output file. Every run is whole and in-process on a fresh simulated PC, so a crash, a hang
// (the simulated time limit) or a question nobody expected (out of answers) fails the row too.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/cbm_tape.h"
#include "common/program_files.h"
#include "common/text.h"
#include "pc/sim/sim_pc.h"
#include "reader/reader.h"
#include "roundtrip/roundtrip_fixture.h"
#include "writer/writer.h"

namespace badinput {

using Bytes = std::vector<std::uint8_t>;

enum class Program { Tapeout, Tapeget };

struct FileSpec {
  enum class Kind { Plain, ReadOnly, Directory };
  std::string name;
  Bytes bytes;
  Kind kind = Kind::Plain;
};

inline FileSpec ReadOnly(std::string name, Bytes bytes) {
  return {std::move(name), std::move(bytes), FileSpec::Kind::ReadOnly};
}
inline FileSpec Directory(std::string name) {
  return {std::move(name), {}, FileSpec::Kind::Directory};
}

// What the output file must be after the run.
enum class Left {
  Nothing,    // no file of that name
  Unchanged,  // the file as the row made it
  Program,    // tapeget: the PRG the tape was made from, byte for byte
  Part,       // tapeget: the start of that PRG, as far as it was read, and never a byte more
  Tap,        // a TAP file whose length field counts the file and which ends in the trailer
  Wav,        // a WAV file whose two size fields count the file
  T64,        // a T64 image tapeout loads every entry of
  T64Last,    // a T64 image whose last entry tapeout loads as the program
  EmptyT64,   // a T64 image without entries, as the new-image dialogue made it
};

struct Row {
  const char* label;
  Program program;
  std::vector<FileSpec> files;
  // A parameter or answer starting with '@' names a file in the row's folder.
  std::vector<std::string> params;
  std::vector<std::string> answers;
  // Must appear in what the run showed; an '@' stands for the folder as the messages show a
  // name from the command line (upper-cased), a '%' for the folder as typed; "" for a row that
  // needs no message.
  std::string message;
  int exitCode;
  std::string output;  // the file `left` speaks of, in the folder
  Left left;
  std::optional<std::uint64_t> failWritesAfter = std::nullopt;  // then every write fails: disk full
  std::vector<std::uint8_t> keys = {};                          // scan codes typed, in order
  // The input ends after the answers, as a pipe's does, instead of the run ending with
  // kExitOutOfInput at a further question.
  bool inputEnds = false;
};

// A program large enough that a stop in the middle of a pass is easy to aim at.
inline const Bytes& SourcePrg() {
  static const Bytes prg = roundtrip::Program(200);
  return prg;
}

// tapeout's TAP and WAV of SourcePrg in the C64 standard format.
inline const Bytes& SourceTap() {
  static const Bytes tap = [] {
    roundtrip::TempDir dir;
    return roundtrip::WriteTape(dir, SourcePrg(), roundtrip::Encoding::C64, false, "out.tap").file;
  }();
  return tap;
}
inline const Bytes& SourceWav() {
  static const Bytes wav = [] {
    roundtrip::TempDir dir;
    return roundtrip::WriteTape(dir, SourcePrg(), roundtrip::Encoding::C64, true, "out.wav").file;
  }();
  return wav;
}

inline Bytes Cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(size, bytes.size())));
}

inline Bytes Patched(Bytes bytes, std::size_t offset, std::initializer_list<std::uint8_t> values) {
  if (bytes.size() < offset + values.size()) bytes.resize(offset + values.size());
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<long>(offset));
  return bytes;
}

inline Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A T64 image of SourcePrg as entry 1, with `entries` slots.
inline Bytes SourceT64(std::uint16_t entries = 2) {
  const Bytes& prg = SourcePrg();
  const std::size_t length = prg.size() - common::kPrgLoadAddressSize;
  const std::size_t data = common::kT64HeaderSize + common::kT64EntrySize * entries;
  const common::T64Header header = common::MakeT64Header("BAD INPUT", entries, 1);
  Bytes image(header.bytes.begin(), header.bytes.end());
  image.resize(data);
  const common::T64Entry entry = common::MakeT64Entry(common::kT64EntryTapeFile, 1, 0x0801,
                                                      static_cast<std::uint16_t>(0x0801 + length),
                                                      static_cast<std::uint32_t>(data), "SOURCE");
  std::copy(entry.bytes.begin(), entry.bytes.end(), image.begin() + common::kT64HeaderSize);
  image.insert(image.end(), prg.begin() + common::kPrgLoadAddressSize, prg.end());
  return image;
}

// The dialogue of a plain C64 transfer after the file questions: name, no changes, BASIC, start.
inline const std::vector<std::string> kTransfer = {"BAD", "n", "1", "y"};

inline std::vector<std::string> Then(std::vector<std::string> first,
                                     const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

struct Outcome {
  int code = -1;
  std::string shown;  // the transcript, the bottom rows seen, then the last screen row by row
};

inline void PrintTo(const Row& row, std::ostream* os) {
  *os << row.label;
}

// A simulated PC that keeps every text its bottom row showed: the T64 picker's refusals stand
// there only until the next key, and the Esc that ends the picker clears the screen.
class WatchedPc : public pc::sim::SimPc {
 public:
  void ScreenChanged(pc::Pc& p) override {
    std::string bottom = Row(pc::kTextRows);
    if (bottom.find_first_not_of(' ') != std::string::npos && bottom != lastBottom_) {
      bottomRows += bottom + "\n";
    }
    lastBottom_ = std::move(bottom);
    SimPc::ScreenChanged(p);
  }
  std::string bottomRows;

 private:
  std::string lastBottom_;
};

class BadInputRun {
 public:
  explicit BadInputRun(const Row& row) : row_(row) {
    for (const FileSpec& f : row.files) {
      const std::filesystem::path path = dir_ / f.name;
      if (f.kind == FileSpec::Kind::Directory) {
        std::filesystem::create_directories(path);
        continue;
      }
      dir_.Write(f.name, f.bytes);
      if (f.kind == FileSpec::Kind::ReadOnly) ::chmod(path.c_str(), 0444);
    }
  }
  ~BadInputRun() {
    // A read-only file inside would survive its folder's removal on some hosts.
    for (const FileSpec& f : row_.files) ::chmod((dir_ / f.name).c_str(), 0755);
  }

  std::string Path(const std::string& text) const {
    return !text.empty() && text[0] == '@' ? dir_ / text.substr(1) : text;
  }
  std::string Shown(std::string text) const {
    for (const auto& [mark, folder] :
         {std::pair{'@', common::UpperCase(dir_ / "")}, std::pair{'%', dir_ / ""}}) {
      for (std::size_t at = text.find(mark); at != std::string::npos;
           at = text.find(mark, at + folder.size())) {
        text.replace(at, 1, folder);
      }
    }
    return text;
  }
  const roundtrip::TempDir& dir() const { return dir_; }

  Outcome Run() {
    WatchedPc sim;
    for (const std::string& a : row_.answers) sim.Answer(Path(a));
    sim.inputEnds = row_.inputEnds;
    for (std::uint8_t key : row_.keys) sim.TypeKey(key);
    if (row_.failWritesAfter) sim.pc.Files().FailWritesAfter(*row_.failWritesAfter);
    std::vector<std::string> params;
    for (const std::string& p : row_.params) params.push_back(Path(p));
    Outcome out;
    if (row_.program == Program::Tapeout) {
      writer::Writer w{sim.pc};
      out.code = pc::RunProgram(sim.pc, [&] { writer::RunWriter(w, params); });
    } else {
      reader::Reader r{sim.pc};
      out.code = pc::RunProgram(sim.pc, [&] { reader::RunReader(r, params); });
    }
    out.shown = sim.transcript + sim.bottomRows;
    for (int row = 1; row <= pc::kTextRows; ++row) out.shown += "\n" + sim.Row(row);
    return out;
  }

  // The output's state as the row expects it.
  void CheckLeft() const {
    const std::string& name = row_.output;
    if (name.empty()) return;
    const bool exists = dir_.Exists(name);
    const Bytes now =
        exists && !std::filesystem::is_directory(dir_ / name) ? dir_.Read(name) : Bytes{};
    switch (row_.left) {
      case Left::Nothing:
        EXPECT_FALSE(exists) << name << " was left behind";
        break;
      case Left::Unchanged: {
        const FileSpec* before = nullptr;
        for (const FileSpec& f : row_.files) {
          if (f.name == name) before = &f;
        }
        ASSERT_NE(before, nullptr) << "the row makes no " << name;
        if (before->kind == FileSpec::Kind::Directory) {
          EXPECT_TRUE(std::filesystem::is_directory(dir_ / name));
        } else {
          EXPECT_EQ(now, before->bytes) << name << " was changed";
        }
        break;
      }
      case Left::Program:
        EXPECT_EQ(now, SourcePrg()) << name << " is not the program";
        break;
      case Left::Part:
        ASSERT_GE(now.size(), common::kPrgLoadAddressSize) << name;
        EXPECT_LT(now.size(), SourcePrg().size()) << name;
        EXPECT_TRUE(std::equal(now.begin(), now.end(), SourcePrg().begin())) << name;
        break;
      case Left::Tap: {
        const common::TapHeader header = common::ParseTapHeader(now);
        ASSERT_EQ(header.check, common::TapHeaderCheck::Valid) << name;
        EXPECT_EQ(header.length, now.size() - common::kTapHeaderSize) << name;
        ASSERT_GE(now.size(), common::kTapHeaderSize + common::kTrailerZeros);
        EXPECT_TRUE(std::all_of(now.end() - common::kTrailerZeros, now.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << name << " lacks its trailer";
        break;
      }
      case Left::Wav:
        ASSERT_EQ(common::ParseWavHeader(now).check, common::WavHeaderCheck::Valid) << name;
        EXPECT_EQ(common::ReadLong(now, common::kWavRiffSizeOffset), now.size() - 8) << name;
        EXPECT_EQ(common::ReadLong(now, common::kWavDataSizeOffset),
                  now.size() - common::kWavHeaderSize)
            << name;
        break;
      case Left::T64:
        CheckT64(dir_ / name);
        break;
      case Left::T64Last:
        CheckT64Last(dir_ / name);
        break;
      case Left::EmptyT64: {
        const common::T64Directory image = common::ParseT64Directory(now);
        EXPECT_TRUE(image.header.SignatureValid()) << name;
        EXPECT_EQ(image.header.UsedEntries(), 0) << name;
        EXPECT_EQ(now.size(),
                  common::kT64HeaderSize + common::kT64EntrySize * image.header.DirectoryLength())
            << name;
        break;
      }
    }
  }

  // tapeout with the image at `path` as its input, opened; `offered` the entries it offers.
  static void OpenT64(pc::sim::SimPc& sim, writer::Writer& w, const std::string& path,
                      int& offered) {
    w.settings.InputFilePath = path;
    w.settings.InputFileName = "OUT.T64";
    w.settings.InputKind = writer::kInputT64;
    ASSERT_EQ(pc::RunProgram(sim.pc, [&] { offered = writer::OpenT64Image(w); }), pc::kExitOk)
        << sim.transcript;
  }

  // tapeout loads the image's last entry as the program.
  static void CheckT64Last(const std::string& path) {
    pc::sim::SimPc sim;
    writer::Writer w{sim.pc};
    int offered = 0;
    ASSERT_NO_FATAL_FAILURE(OpenT64(sim, w, path, offered));
    ASSERT_EQ(pc::RunProgram(sim.pc, [&] { writer::LoadT64Entry(w, offered); }), pc::kExitOk)
        << sim.transcript;
    const Bytes& prg = SourcePrg();
    EXPECT_EQ(w.image.ByteCount, prg.size());
    EXPECT_TRUE(std::equal(prg.begin() + common::kPrgLoadAddressSize, prg.end(),
                           w.image.ProgramBuffer.begin() + common::kPrgLoadAddressSize));
  }

  // tapeout offers and loads every entry of the image.
  static void CheckT64(const std::string& path) {
    pc::sim::SimPc sim;
    writer::Writer w{sim.pc};
    int offered = 0;
    ASSERT_NO_FATAL_FAILURE(OpenT64(sim, w, path, offered));
    for (int entry = 1; entry <= offered; ++entry) {
      EXPECT_EQ(writer::T64EntryRefusal(w, entry), "") << "entry " << entry;
      EXPECT_EQ(pc::RunProgram(sim.pc, [&] { writer::LoadT64Entry(w, entry); }), pc::kExitOk)
          << sim.transcript;
    }
  }

 private:
  const Row& row_;
  roundtrip::TempDir dir_;
};

// A test name from a row's label.
template <typename Param>
std::string RowName(const testing::TestParamInfo<Param>& info) {
  std::string name;
  for (const char c : std::string(info.param.label)) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

inline void CheckRow(const Row& row) {
  BadInputRun run(row);
  const Outcome out = run.Run();
  EXPECT_EQ(out.code, row.exitCode) << out.shown;
  if (!row.message.empty()) {
    EXPECT_NE(out.shown.find(run.Shown(row.message)), std::string::npos)
        << "expected \"" << run.Shown(row.message) << "\" in:\n"
        << out.shown;
  }
  // A program that was read and could not be saved is no signal without a program.
  if (row.message.find("cannot be written") != std::string::npos) {
    EXPECT_EQ(out.shown.find("The signal ended before a program was read."), std::string::npos)
        << out.shown;
  }
  run.CheckLeft();
}

}  // namespace badinput
