/*
 * Tests the stamp that shows whether a program's file has been changed. The first test works on
 * byte vectors in memory, the second on copies of the built programs, and the third runs the check
 * inside a simulated PC whose executable path points at a scratch file. Scratch files go to the
 * temporary directory under names holding the process id, so that parallel runs stay apart.
 */
#include "common/self_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pc/sim/sim_pc.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the caller can check the file at once; truncation drops the old
// contents.
void Put(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(SelfCheck, StampedImagePassesAndAnyChangeFails) {
  const std::vector<std::uint8_t> body = {'P', 'R', 'O', 'G', 0, 1, 2, 3};
  const auto stamped = common::StampImage(body);
  EXPECT_EQ(stamped.size(), body.size() + common::kSelfCheckTrailerSize);
  EXPECT_TRUE(common::ImageUntouched(stamped));
  EXPECT_EQ(common::StampImage(stamped), stamped);  // stamping again replaces the trailer
  EXPECT_FALSE(common::ImageUntouched(body));       // no trailer at all

  // One flipped bit must be enough, in the body as well as in the trailer itself.
  for (std::size_t i = 0; i < stamped.size(); ++i) {
    auto changed = stamped;
    changed[i] ^= 0x01;
    EXPECT_FALSE(common::ImageUntouched(changed)) << "byte " << i;
  }
  auto longer = stamped;
  longer.push_back(0);
  EXPECT_FALSE(common::ImageUntouched(longer));
}

TEST(SelfCheck, BuiltProgramsCarryAValidStampWhereverTheyAreCopied) {
  // The test binaries sit in tests/ below the build tree's top, where the programs are.
  const fs::path binaryDir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const fs::path dir = fs::temp_directory_path() / ("selfcheck_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"tapeout", "tapeget"}) {
    const fs::path copy = dir / name;
    fs::copy_file(binaryDir / name, copy, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(common::ExecutableUntouched(copy.string())) << name;
    auto bytes = Bytes(copy);
    // XOR with a non-zero value is sure to change the byte, and the size stays the same, so the
    // contents alone must give it away.
    bytes[bytes.size() / 2] ^= 0x40;
    Put(copy, bytes);
    EXPECT_FALSE(common::ExecutableUntouched(copy.string())) << name;
  }
  fs::remove_all(dir);
}

TEST(SelfCheck, ChangedExecutableStopsWithBothMessages) {
  const fs::path file = fs::temp_directory_path() / ("selfcheck_bad_" + std::to_string(::getpid()));
  Put(file, {1, 2, 3});
  for (const auto variant : {common::ProgramVariant::Writer, common::ProgramVariant::Reader}) {
    // A fresh PC for each variant, since transcript and bell count are compared as totals.
    pc::sim::SimPc sim;
    sim.pc.executablePath = file.string();
    common::Console console(sim.pc, variant);
    // The lambda passes on no result, so the verdict is read from the exit code, the transcript
    // and the bell.
    const int code = pc::RunProgram(sim.pc, [&] { common::RunSelfCheck(console); });
    EXPECT_EQ(code, pc::kExitError);
    EXPECT_EQ(sim.transcript,
              "Internal error detected !\nFile size is incorrect, maybe a virus attack ?\n");
    EXPECT_EQ(sim.bells, 1);
  }
  {
    pc::sim::SimPc sim;  // a missing file fails the same way
    sim.pc.executablePath = file.string() + ".missing";
    common::Console console(sim.pc, common::ProgramVariant::Reader);
    EXPECT_EQ(pc::RunProgram(sim.pc, [&] { common::RunSelfCheck(console); }), pc::kExitError);
  }
  // The same three bytes at the same path, now stamped: the check passes, and silently.
  Put(file, common::StampImage(std::vector<std::uint8_t>{1, 2, 3}));
  pc::sim::SimPc sim;
  sim.pc.executablePath = file.string();
  common::Console console(sim.pc, common::ProgramVariant::Writer);
  EXPECT_EQ(pc::RunProgram(sim.pc, [&] { common::RunSelfCheck(console); }), pc::kExitOk);
  EXPECT_TRUE(sim.transcript.empty());
  fs::remove(file);
}

}  // namespace
