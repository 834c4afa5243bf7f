// Appends (or renews) the self-check trailer of an executable after linking.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/self_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: selfcheck_stamp EXECUTABLE\n");
    return 2;
  }
  std::vector<std::uint8_t> image;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "selfcheck_stamp: cannot read %s\n", argv[1]);
      return 1;
    }
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::vector<std::uint8_t> stamped = common::StampImage(image);
  // Rewritten in place, so the file keeps its permission bits.
  std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  if (!out) {
    std::fprintf(stderr, "selfcheck_stamp: cannot write %s\n", argv[1]);
    return 1;
  }
  out.write(reinterpret_cast<const char*>(stamped.data()),
            static_cast<std::streamsize>(stamped.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "selfcheck_stamp: writing %s failed\n", argv[1]);
    return 1;
  }
  // The stamped image is never shorter than the old one (a replaced trailer has the same size),
  // so writing over the file in place leaves nothing behind it.
  return 0;
}
