#include <gtest/gtest.h>

#include "reader/reader.h"
#include "reader_fixture.h"

namespace {

using reader_test::ReaderRun;
using reader_test::TapFile;

TEST(PulseStream, TapBytesBecomePulseLengthsAndZeroIsLost) {
  ReaderRun run;
  ASSERT_EQ(run.UseTap("t.tap", TapFile({48, 66, 86, 0, 47})), 0);
  std::vector<int> got;
  std::vector<bool> lost;
  run.Do([&] {
    for (int i = 0; i < 5; ++i) {
      got.push_back(reader::NextPulse(run.r));
      lost.push_back(run.r.pulses.PulseLost);
    }
  });
  EXPECT_EQ(got, (std::vector<int>{97, 146, 200, 0, 94}));
  EXPECT_EQ(lost, (std::vector<bool>{false, false, false, true, false}));
  EXPECT_EQ(run.r.settings.speed, 1);  // 0 becomes 1 before the first pulse
}

}  // namespace
