// Expected tapes, built in the tests from the format's rules alone (never by calling the
// encoder): pulse-code sequences as a TAP file or the WAV sink receives them, with the places
// where the writer looks for Esc and named marks at the blocks, and a small decoder to read bytes
// back out of a code sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tape_expectation {

inline constexpr std::uint16_t kSeparatorCode = 92;

// The five pulse codes a transfer uses (units of 8 Commodore cycles), and the C16/+4 separator.
struct PulseCodes {
  std::uint16_t shortCode, mediumCode, longCode, turboShortCode, turboLongCode;
  std::uint16_t separatorCode = kSeparatorCode;
};

// As the WAV sink and the printer port get them: the timing tables' codes, in C64 cycles.
inline constexpr PulseCodes kC64Codes{47, 65, 87, 25, 40};
inline constexpr PulseCodes kVic20Codes{39, 55, 72, 22, 36};
inline constexpr PulseCodes kPetCodes{44, 62, 83, 25, 40};
inline constexpr PulseCodes kC16Codes{58, 116, 228, 25, 40};
inline constexpr PulseCodes kFastCbmCodes{27, 36, 46, 25, 40};
// As a TAP file holds them: the same pulses counted in the VIC20's 1,108,405 Hz (standard and
// TURBO TAPE VIC) and in the C16/+4's 886,724 Hz, whose tapes have no turbo.
inline constexpr PulseCodes kVic20TapCodes{43, 62, 82, 26, 42};
inline constexpr PulseCodes kC16TapCodes{52, 106, 205, 0, 0, 83};

inline constexpr std::size_t kTapHeaderSize = 20;
inline constexpr std::size_t kTrailerZeros = 20;

// What a TAP file says in its header, and how it writes a stretch without pulses.
struct TapContainer {
  std::uint8_t version = 0;
  std::uint8_t platform = 0;
  // Version 1: the cycles that a run of this many zero codes is written as.
  std::map<std::size_t, std::uint32_t> stretchCycles;
};

inline const TapContainer kVic20Tap{0, 1, {}};
inline const TapContainer kPetTap{0, 3, {}};
// The C16/+4 is version 1: a zero code lasts 9201 virtual WAV samples, 1/52,727 s (18.97 ms),
// so 29 of them are 487,742 C16/+4 cycles and the 20 of the trailer 336,374.
inline const TapContainer kC16Tap{1, 2, {{29, 487742}, {20, 336374}}};

class Tape {
 public:
  Tape(PulseCodes codes, bool c16) : c_(codes), c16_(c16) {}

  // The codes as handed to the sink, pauses already expanded into zero codes, without the file
  // trailer.
  const std::vector<std::uint16_t>& Codes() const { return codes_; }
  // Counts of codes already sent at each moment the writer looks for Esc.
  const std::vector<std::size_t>& EscPoints() const { return escPoints_; }
  std::size_t Mark(const std::string& name) const { return marks_.at(name); }
  std::size_t Size() const { return codes_.size(); }
  const PulseCodes& codes() const { return c_; }

  void SetMark(const std::string& name) { marks_[name] = codes_.size(); }
  void Pulse(std::uint16_t code) { codes_.push_back(code); }
  void Short() { Pulse(c_.shortCode); }
  void Medium() { Pulse(c_.mediumCode); }
  void Long() { Pulse(c_.longCode); }

  void Leader(int count) {
    for (int i = 0; i < count; ++i) {
      Short();
      escPoints_.push_back(codes_.size());
    }
  }
  void Bit(bool one) {
    if (one) {
      Medium();
      Short();
    } else {
      Short();
      Medium();
    }
  }
  // Marker, the eight bits from bit 0 up, and the bit that makes the ones among the nine odd.
  void Byte(std::uint8_t value) {
    Long();
    Medium();
    escPoints_.push_back(codes_.size());
    int ones = 0;
    for (int i = 0; i < 8; ++i) {
      const bool one = ((value >> i) & 1) != 0;
      ones += one ? 1 : 0;
      Bit(one);
    }
    Bit(ones % 2 == 0);
  }
  void EndMarker() {
    if (c16_) {
      Medium();
    } else {
      Long();
    }
    Short();
  }
  void Countdown(bool repeat) {
    for (int v = 0x89; v >= 0x81; --v) Byte(static_cast<std::uint8_t>(repeat ? v - 0x80 : v));
  }
  void Block(std::span<const std::uint8_t> data) {
    std::uint8_t x = 0;
    for (std::uint8_t b : data) {
      Byte(b);
      x ^= b;
    }
    Byte(x);
    EndMarker();
  }
  void Gap() {
    if (!c16_) return Leader(79);
    Leader(192);
    Pulse(c_.separatorCode);
    Leader(238);
  }
  void Trailer() { Leader(c16_ ? 193 : 80); }
  // Marks `name` at the first copy's first data byte and `name + "2"` at the repeat's.
  void Pair(std::span<const std::uint8_t> data, int leader, const std::string& name,
            bool repeat = true) {
    Leader(leader);
    Countdown(false);
    SetMark(name);
    Block(data);
    Gap();
    if (!repeat) return;
    Countdown(true);
    SetMark(name + "2");
    Block(data);
    Trailer();
  }
  void Pause() { codes_.insert(codes_.end(), c16_ ? 29 : 17, 0); }

  void TurboByte(std::uint8_t value) {
    escPoints_.push_back(codes_.size());
    for (int i = 0; i < 8; ++i) Pulse(((value >> i) & 1) ? c_.turboLongCode : c_.turboShortCode);
  }
  void TurboBlock(std::uint16_t start, std::uint16_t end, std::span<const std::uint8_t> data,
                  bool vic20) {
    Pulse(c_.turboShortCode);
    for (int i = 0; i < 256; ++i) TurboByte(0x02);
    for (int v = 9; v >= 1; --v) TurboByte(static_cast<std::uint8_t>(v));
    SetMark("turbo addresses");
    for (std::uint16_t a : {start, end}) {
      TurboByte(static_cast<std::uint8_t>(a & 0xFF));
      TurboByte(static_cast<std::uint8_t>(a >> 8));
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : data) {
      TurboByte(b);
      sum = static_cast<std::uint8_t>(sum + b);
    }
    SetMark("turbo checksum");
    TurboByte(sum);
    const std::uint16_t s = c_.turboShortCode, l = c_.turboLongCode;
    const std::vector<std::uint16_t> tail = vic20 ? std::vector<std::uint16_t>{l, l, l, s, l, l}
                                                  : std::vector<std::uint16_t>{s, l, l, s, s, s};
    codes_.insert(codes_.end(), tail.begin(), tail.end());
  }

  // A new TAP file holding these codes: signature, version, platform, the length, the codes, the
  // trailer. In version 1 each run of zero codes is one 0 and its cycles, 24 bits.
  std::vector<std::uint8_t> TapFile(const TapContainer& container = {}) const {
    std::vector<std::uint8_t> file(kTapHeaderSize, 0);
    const std::string_view sig = "C64-TAPE-RAW";
    std::copy(sig.begin(), sig.end(), file.begin());
    file[12] = container.version;
    file[13] = container.platform;
    std::vector<std::uint16_t> codes = codes_;
    codes.insert(codes.end(), kTrailerZeros, 0);
    for (std::size_t at = 0; at < codes.size();) {
      if (codes[at] != 0 || container.version == 0) {
        file.push_back(static_cast<std::uint8_t>(codes[at++]));
        continue;
      }
      std::size_t zeros = 0;
      while (at + zeros < codes.size() && codes[at + zeros] == 0) ++zeros;
      const std::uint32_t cycles = container.stretchCycles.at(zeros);
      for (std::uint32_t b : {0u, cycles & 0xFF, (cycles >> 8) & 0xFF, cycles >> 16}) {
        file.push_back(static_cast<std::uint8_t>(b));
      }
      at += zeros;
    }
    const auto length = static_cast<std::uint32_t>(file.size() - kTapHeaderSize);
    for (int i = 0; i < 4; ++i) file[16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return file;
  }

 private:
  PulseCodes c_;
  bool c16_;
  std::vector<std::uint16_t> codes_;
  std::vector<std::size_t> escPoints_;
  std::map<std::string, std::size_t> marks_;
};

// 192 bytes: type, start and end (low, high), the name's first 187 characters, spaces.
inline std::vector<std::uint8_t> HeaderBlock(std::uint8_t type, std::uint16_t start,
                                             std::uint16_t end, std::string_view name) {
  std::vector<std::uint8_t> h = {
      type, static_cast<std::uint8_t>(start & 0xFF), static_cast<std::uint8_t>(start >> 8),
      static_cast<std::uint8_t>(end & 0xFF), static_cast<std::uint8_t>(end >> 8)};
  for (char ch : name.substr(0, 187)) h.push_back(static_cast<std::uint8_t>(ch));
  h.resize(192, 0x20);
  return h;
}

// Type 3, $032C-$033C, the name cut or padded to 16, then the 171 loader bytes.
inline std::vector<std::uint8_t> TurboHeader(std::string_view name,
                                             std::span<const std::uint8_t> loader) {
  std::vector<std::uint8_t> h = HeaderBlock(3, 0x032C, 0x033C, name.substr(0, 16));
  h.resize(21);
  h.insert(h.end(), loader.begin(), loader.end());
  return h;
}

// Reads `count` standard bytes (marker, bits, parity) from `codes` at `offset`; nothing when the
// framing or the parity is wrong.
inline std::optional<std::vector<std::uint8_t>> DecodeBytes(std::span<const std::uint8_t> codes,
                                                            std::size_t offset, std::size_t count,
                                                            const PulseCodes& c) {
  std::vector<std::uint8_t> out;
  auto bitAt = [&](std::size_t i) -> std::optional<bool> {
    if (codes[i] == c.shortCode && codes[i + 1] == c.mediumCode) return false;
    if (codes[i] == c.mediumCode && codes[i + 1] == c.shortCode) return true;
    return std::nullopt;
  };
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = offset + 20 * n;
    if (at + 20 > codes.size()) return std::nullopt;
    if (codes[at] != c.longCode || codes[at + 1] != c.mediumCode) return std::nullopt;
    int value = 0, ones = 0;
    for (int bit = 0; bit < 9; ++bit) {
      const auto b = bitAt(at + 2 + 2 * bit);
      if (!b) return std::nullopt;
      ones += *b ? 1 : 0;
      if (bit < 8 && *b) value |= 1 << bit;
    }
    if (ones % 2 != 1) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

// Reads `count` turbo bytes (eight pulses each, bit 0 first) at `offset`.
inline std::optional<std::vector<std::uint8_t>> DecodeTurboBytes(
    std::span<const std::uint8_t> codes, std::size_t offset, std::size_t count,
    const PulseCodes& c) {
  std::vector<std::uint8_t> out;
  for (std::size_t n = 0; n < count; ++n) {
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const std::size_t i = offset + 8 * n + bit;
      if (i >= codes.size()) return std::nullopt;
      if (codes[i] == c.turboLongCode) {
        value |= 1 << bit;
      } else if (codes[i] != c.turboShortCode) {
        return std::nullopt;
      }
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

// A program as the tests load it: its load address, its bytes (the slot not included), its name.
struct ProgramFixture {
  std::uint16_t start = 0x0801;
  std::vector<std::uint8_t> bytes;
  std::string name;
  std::uint16_t End() const { return static_cast<std::uint16_t>(start + bytes.size()); }
  // The last byte of the loaded image: the load address's high byte when there is no program.
  std::uint8_t LastByte() const {
    return bytes.empty() ? static_cast<std::uint8_t>(start >> 8) : bytes.back();
  }
};

// Header pair, pause, program pair. Marks "header" and "program" (and their repeats).
inline Tape StandardTransfer(PulseCodes codes, bool c16, std::uint8_t headerType,
                             const ProgramFixture& p) {
  Tape t(codes, c16);
  t.Pair(HeaderBlock(headerType, p.start, p.End(), p.name), c16 ? 16386 : 27136, "header");
  t.Pause();
  t.Pair(p.bytes, c16 ? 16386 : 5376, "program");
  return t;
}

// The loader as sent: the inverted last byte at 31, end - 1 at 33/34 and 52/53, the last byte at
// 59, the end address's low byte at 66 and its high byte at 74.
inline std::vector<std::uint8_t> PatchFastSaveLoader(std::span<const std::uint8_t> loader,
                                                     std::uint16_t end, std::uint8_t last) {
  std::vector<std::uint8_t> l(loader.begin(), loader.end());
  const int before = (end + 0xFFFF) % 0x10000;
  l[31] = static_cast<std::uint8_t>(0xFF - last);
  l[33] = l[52] = static_cast<std::uint8_t>(before % 256);
  l[34] = l[53] = static_cast<std::uint8_t>(before / 256);
  l[59] = last;
  l[66] = static_cast<std::uint8_t>(end % 256);
  l[74] = static_cast<std::uint8_t>(end / 256);
  return l;
}

// Marks "loader header", "loader", "header" and "program".
inline Tape FastSave64Transfer(const ProgramFixture& p, std::span<const std::uint8_t> loader) {
  Tape t(kC64Codes, false);
  t.Pair(HeaderBlock(3, 0x02A7, 0x0304, p.name), 27136, "loader header");
  t.Pause();
  t.Pair(PatchFastSaveLoader(loader, p.End(), p.LastByte()), 5376, "loader");
  t.Pause();
  t.Pair(HeaderBlock(3, p.start, p.End(), ""), 5376, "header");
  t.Pause();
  t.Pair(p.bytes, 5376, "program", false);
  return t;
}

// Marks "header", "stub", "turbo addresses" and "turbo checksum".
inline Tape TurboTransfer(bool vic20, const ProgramFixture& p,
                          std::span<const std::uint8_t> turboLoader,
                          std::span<const std::uint8_t> stub, bool tapCodes = false) {
  Tape t(vic20 ? (tapCodes ? kVic20TapCodes : kVic20Codes) : kC64Codes, false);
  t.Pair(TurboHeader(p.name, turboLoader), 27136, "header");
  t.Pause();
  t.Pair(stub, 5376, "stub");
  t.Pause();
  t.TurboBlock(p.start, p.End(), p.bytes, vic20);
  return t;
}

}  // namespace tape_expectation
