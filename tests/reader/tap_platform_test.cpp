// A TAP file's pulse bytes in the clock of the machine its header names become C64 units before the
// scale; the whole length beside the 8-bit one keeps what the 8 bits wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

TEST(TapPulses, TheNamedMachinesClockBecomesTheC64sAndTheWholeLengthStaysWhole) {
  struct Case {
    const char* label;
    std::uint8_t platform, video, byte;
    int value;  // what NextPulse gives (8 bits)
    int wide;   // WidePulse
  } cases[] = {
      {"C64: 2.7 units a TAP unit, less 32", common::kTapPlatformC64, common::kTapVideoPal, 47, 94,
       94},
      {"C64: the low 8 bits of a long one", common::kTapPlatformC64, common::kTapVideoPal, 228, 71,
       583},
      {"C64: shorter than the offset wraps, the whole length is the shortest",
       common::kTapPlatformC64, common::kTapVideoPal, 5, 237, 1},
      {"PET: read as the C64's", common::kTapPlatformPet, common::kTapVideoPal, 44, 86, 86},
      {"VIC20 PAL short", common::kTapPlatformVic20, common::kTapVideoPal, 43, 71, 71},
      {"VIC20 NTSC short", common::kTapPlatformVic20, common::kTapVideoNtsc, 40, 72, 72},
      {"C16/+4 PAL short", common::kTapPlatformC16, common::kTapVideoPal, 52, 123, 123},
      {"C16/+4 PAL long", common::kTapPlatformC16, common::kTapVideoPal, 205, 70, 582},
  };
  for (const Case& c : cases) {
    reader_test::ReaderRun run;
    auto file = reader_test::TapFile({c.byte, 0});
    file[common::kTapPlatformOffset] = c.platform;
    file[common::kTapVideoOffset] = c.video;
    ASSERT_EQ(run.UseTap("t.tap", file), 0) << c.label;
    int value = -1;
    run.Do([&] { value = reader::NextPulse(run.r); });
    EXPECT_EQ(value, c.value) << c.label;
    EXPECT_EQ(run.r.pulses.WidePulse, c.wide) << c.label;
  }
}

}  // namespace
