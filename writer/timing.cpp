// The pulse timing sets. A pulse is one whole signal cycle of two half-periods; the counts are for
// the PC's interval timer (1,193,182 Hz) and drive the printer-port engine, the codes are the
// pulse's length in units of 8 Commodore cycles and are what the file sinks store. The two never
// mix: a set carries both so that either kind of sink plays the same tape.
#include <array>
#include <cstdint>

#include "writer/writer.h"

namespace writer {
namespace {

struct MachineTiming {
  std::uint8_t set;
  std::uint16_t shortFirst, shortSecond;
  std::uint16_t mediumFirst, mediumSecond;
  std::uint16_t longFirst, longSecond;
  std::uint8_t shortCode, mediumCode, longCode;
};

struct TurboTiming {
  std::uint8_t set;
  std::uint16_t shortHalf, longHalf;  // both halves of a turbo pulse are equal
  std::uint8_t shortCode, longCode;
};

// The C64 and VIC20 short pulses have halves one tick apart: an odd total the timer cannot split.
constexpr std::array<MachineTiming, 5> kMachineTimings = {{
    {1, 230, 231, 320, 320, 422, 422, 47, 65, 87},      // C64
    {2, 187, 186, 268, 268, 354, 354, 39, 55, 72},      // VIC20
    {3, 214, 214, 304, 304, 404, 404, 44, 62, 83},      // PET
    {4, 282, 282, 570, 570, 1105, 1105, 58, 116, 228},  // C16/+4
    {5, 132, 132, 180, 180, 230, 230, 27, 36, 46},      // FAST CBM
}};

constexpr std::array<TurboTiming, 2> kTurboTimings = {{
    {9, 112, 180, 22, 36},   // TURBO TAPE VIC
    {10, 124, 202, 25, 40},  // TURBO TAPE 64
}};

constexpr int kSpeedAdjustDivisor = 80;  // a step of 1 changes a pulse by 1/80 of its length

}  // namespace

// A set fills only its own half of ActiveTiming, so a machine set and a turbo set combine.
void SelectTimingSet(Writer& w, std::uint8_t set) {
  ActiveTiming& t = w.timing;
  for (const MachineTiming& row : kMachineTimings) {
    if (row.set != set) continue;
    t.shortFirst = row.shortFirst;
    t.shortSecond = row.shortSecond;
    t.mediumFirst = row.mediumFirst;
    t.mediumSecond = row.mediumSecond;
    t.longFirst = row.longFirst;
    t.longSecond = row.longSecond;
    t.shortCode = row.shortCode;
    t.mediumCode = row.mediumCode;
    t.longCode = row.longCode;
    return;
  }
  for (const TurboTiming& row : kTurboTimings) {
    if (row.set != set) continue;
    t.turboShortHalf = row.shortHalf;
    t.turboLongHalf = row.longHalf;
    t.turboShortCode = row.shortCode;
    t.turboLongCode = row.longCode;
    return;
  }
}

// Positive steps shorten a pulse, negative ones lengthen it, by up to 1/8; the quotient truncates
// toward zero. The result stays 16 bits wide: the C16/+4 long code lengthened by 1/8 is 256, which
// a byte would turn into 0.
std::uint16_t AdjustPulseCode(std::uint16_t code, std::int16_t speedAdjust) {
  const auto product = static_cast<std::int16_t>(code * speedAdjust);
  return static_cast<std::uint16_t>(code - product / kSpeedAdjustDivisor);
}

}  // namespace writer
