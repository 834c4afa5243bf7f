// Fuzzes the decoder of terminal input bytes (whatever a terminal or a pipe sends). Besides not
// crashing: every key it makes has a plain scan code, and after a flush it is back in its ground
// state, so no byte sequence can leave it swallowing the keys that follow.
#include <cstdint>
#include <cstdlib>

#include "pc/host/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::host::KeyDecoder decoder;
  for (std::size_t i = 0; i < size; ++i) decoder.Feed(data[i]);
  decoder.Flush();
  if (decoder.Pending()) std::abort();
  while (const auto key = decoder.NextKey()) {
    if (key->scanCode == 0 || key->scanCode >= 0x80) std::abort();
  }
  decoder.Feed('a');
  const auto key = decoder.NextKey();
  if (!key || key->scanCode != 0x1E || key->ascii != 'a' || decoder.NextKey()) std::abort();
  return 0;
}
