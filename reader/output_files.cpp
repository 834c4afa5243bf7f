// The files tapeget writes: PRG, P00, RAW and entries of a T64 image.
#include "reader/reader.h"

namespace reader {

// Not built yet: nothing is saved.
void SaveBlock(Reader& r) {
  r.decoder.ReadIndex = 0;
}

}  // namespace reader
