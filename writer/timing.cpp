// The timing in force. The rows themselves are format facts (common/cbm_tape.h); a set fills only
// its own half of ActiveTiming, so a machine set and a turbo set combine. Both kinds of sink play
// the same tape: the counts drive the printer port, the codes the files.
#include <cstdint>

#include "common/cbm_tape.h"
#include "writer/writer.h"

namespace writer {
namespace {

constexpr int kSpeedAdjustDivisor = 80;  // a step of 1 changes a pulse by 1/80 of its length

}  // namespace

void SelectTimingSet(Writer& w, std::uint8_t set) {
  ActiveTiming& t = w.timing;
  if (const common::MachineTiming* row = common::FindMachineTiming(set)) {
    t.shortFirst = row->shortFirst;
    t.shortSecond = row->shortSecond;
    t.mediumFirst = row->mediumFirst;
    t.mediumSecond = row->mediumSecond;
    t.longFirst = row->longFirst;
    t.longSecond = row->longSecond;
    t.shortCode = row->shortCode;
    t.mediumCode = row->mediumCode;
    t.longCode = row->longCode;
    return;
  }
  if (const common::TurboTiming* row = common::FindTurboTiming(set)) {
    t.turboShortHalf = row->shortHalf;
    t.turboLongHalf = row->longHalf;
    t.turboShortCode = row->shortCode;
    t.turboLongCode = row->longCode;
  }
}

// Positive steps shorten a pulse, negative ones lengthen it, by up to 1/8; the quotient truncates
// toward zero. The result stays 16 bits wide: the C16/+4 long code lengthened by 1/8 is 256, which
// a byte would turn into 0.
common::PulseCode AdjustPulseCode(common::PulseCode code, std::int16_t speedAdjust) {
  const auto product = static_cast<std::int16_t>(code * speedAdjust);
  return static_cast<common::PulseCode>(code - product / kSpeedAdjustDivisor);
}

}  // namespace writer
