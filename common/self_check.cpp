/*
 * Appends a checksum trailer to a program image and verifies it again at program start. StampImage
 * and ImageUntouched must agree on the layout: both compute the CRC over the bytes before the
 * trailer only. RunSelfCheck passes the executable's path down to ImageUntouched and ends the run
 * when the answer is false.
 */
#include "common/self_check.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace common {

namespace {

constexpr const char* kInternalError = "Internal error detected !";
constexpr const char* kSizeIncorrect = "File size is incorrect, maybe a virus attack ?";

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: feed large images in pieces.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    // Passing the running value back in gives the same CRC as one call over the whole image.
    crc = crc32(crc, bytes.data(), static_cast<uInt>(piece));
    bytes = bytes.subspan(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

// The size test must come first, or the iterator would point before the image's start. Only the
// last 12 bytes count; the magic elsewhere is ignored.
bool HasTrailer(std::span<const std::uint8_t> image) {
  return image.size() >= kSelfCheckTrailerSize &&
         std::equal(kSelfCheckMagic.begin(), kSelfCheckMagic.end(),
                    image.end() - static_cast<std::ptrdiff_t>(kSelfCheckTrailerSize));
}

}  // namespace

std::vector<std::uint8_t> StampImage(std::span<const std::uint8_t> image) {
  const std::span<const std::uint8_t> body =
      HasTrailer(image) ? image.first(image.size() - kSelfCheckTrailerSize) : image;
  std::vector<std::uint8_t> out(body.begin(), body.end());
  out.insert(out.end(), kSelfCheckMagic.begin(), kSelfCheckMagic.end());
  const std::uint32_t crc = Crc32(body);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

bool ImageUntouched(std::span<const std::uint8_t> image) {
  if (!HasTrailer(image)) return false;
  const std::span<const std::uint8_t> body = image.first(image.size() - kSelfCheckTrailerSize);
  const std::span<const std::uint8_t> stored = image.last(4);
  std::uint32_t expected = 0;
  // Widening to 32 bits before the shift keeps a top byte of 0x80 or more out of an int's sign
  // bit.
  for (int i = 0; i < 4; ++i) expected |= std::uint32_t{stored[i]} << (8 * i);
  return Crc32(body) == expected;
}

bool ExecutableUntouched(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return ImageUntouched(image);
}

void RunSelfCheck(Console& console) {
  if (console.pc.executablePath.empty()) return;
  // An executable that cannot be opened also gives false and is reported like a changed one.
  if (ExecutableUntouched(console.pc.executablePath)) return;
  if (console.variant == ProgramVariant::Writer) {
    writeLine(console, kInternalError);
    writeLine(console, kSizeIncorrect);
  } else {
    console.pc.DosPrint(kInternalError);
    console.pc.DosPrint("\r\n");
    console.pc.DosPrint(kSizeIncorrect);
    console.pc.DosPrint("\r\n");
  }
  Beep(console);
  console.pc.Exit(pc::kExitError);
}

}  // namespace common
