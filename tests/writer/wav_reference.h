// An implementation of the WAV rules of its own, for the tests: one virtual sample at a time,
// without tables, so that a fault in the sink's tables or buffers shows as a byte difference.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace wavref {

inline const std::vector<std::uint8_t> kTemplate = {
    'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
    ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x44, 0xAC,
    0,   0,   1,   0,   8,  0, 'd', 'a', 't', 'a',  0,    0,   0,   0};

// Virtual sample i (1..4c) of a pulse of code c.
inline std::uint8_t Virtual(int code, int i) {
  const int n = 4 * code;
  const double angle = 255.0 / n * i / 40.6 + 1.5708;
  return static_cast<std::uint8_t>(128 + static_cast<int>(std::trunc(std::cos(angle) * 110.0)));
}

// A whole WAV file from a sequence of pulse codes (0 for silence), as the sink should write it.
inline std::vector<std::uint8_t> BuildWav(const std::vector<std::uint16_t>& codes,
                                          std::uint8_t polarity) {
  std::vector<std::uint8_t> out = kTemplate;
  int counter = 0;
  auto virtualSample = [&](std::uint8_t value, bool centre) {
    counter = (counter + 1) % 11;
    if (counter == 0) out.push_back(centre ? 128 : static_cast<std::uint8_t>(value ^ polarity));
  };
  for (std::uint16_t c : codes) {
    if (c == 0) {
      for (int i = 0; i < 9201; ++i) virtualSample(128, true);
    } else {
      for (int i = 1; i <= 4 * c; ++i) virtualSample(Virtual(c, i), false);
    }
  }
  const auto size = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<std::uint8_t>((size - 8) >> (8 * i));
    out[40 + i] = static_cast<std::uint8_t>((size - 44) >> (8 * i));
  }
  return out;
}

}  // namespace wavref
