// tapeout's TAP file as tapeget's TAP source reads it: the two programs agree on the container
// (where the pulses start, one byte per pulse, a zero byte a stretch without pulses).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "common/cbm_tape.h"
#include "reader/reader_fixture.h"
#include "writer/front_end_fixture.h"

namespace {

TEST(TapRoundTrip, TheReaderTakesThePulsesTheWriterStoredInTheirOrder) {
  frontend_test::TempDir dir;
  dir.Write("hello.prg", frontend_test::Prg(40));
  frontend_test::WriterRun writer;
  writer.sim.Answers({"hello", "n", "1", "y"});
  ASSERT_EQ(writer.Run({dir / "hello.prg", "-ot", dir / "hello.tap"}), pc::kExitOk)
      << writer.Transcript();
  const std::vector<std::uint8_t> tap = dir.Read("hello.tap");
  ASSERT_EQ(common::ParseTapHeader(tap).check, common::TapHeaderCheck::Valid);
  ASSERT_EQ(common::ParseTapHeader(tap).length, tap.size() - common::kTapHeaderSize);

  // The header pair and the pause after it: every code a pulse length of its own, every zero a
  // lost pulse; equal codes read as equal lengths, a longer code as a longer pulse.
  std::size_t end = common::kTapHeaderSize;
  while (tap[end] != 0) ++end;
  end += common::kPauseZeros;
  reader_test::ReaderRun reader;
  ASSERT_EQ(reader.UseTap("hello.tap", tap), pc::kExitOk) << reader.Transcript();
  std::map<std::uint8_t, int> lengthOfCode;
  reader.Do([&] {
    for (std::size_t at = common::kTapHeaderSize; at < end; ++at) {
      const int length = reader::NextPulse(reader.r);
      ASSERT_EQ(reader.r.pulses.PulseLost, tap[at] == 0) << "byte " << at;
      if (tap[at] == 0) continue;
      const auto [known, fresh] = lengthOfCode.emplace(tap[at], length);
      ASSERT_EQ(known->second, length) << "byte " << at;
    }
  });
  ASSERT_EQ(lengthOfCode.size(), 3u);  // the three C64 pulses
  EXPECT_LT(lengthOfCode.begin()->second, std::next(lengthOfCode.begin())->second);
  EXPECT_LT(std::next(lengthOfCode.begin())->second, lengthOfCode.rbegin()->second);
}

}  // namespace
