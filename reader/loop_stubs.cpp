// Stand-ins for the run loops, so tapeget links while they are built elsewhere; this file goes
// when they arrive.
#include "reader/reader.h"

namespace reader {

namespace {

[[noreturn]] void LoadUntilStopped(Reader& r) {
  StartLoading(r);
  for (;;) NextPulse(r);
}

}  // namespace

void SingleFileLoop(Reader& r) {
  LoadUntilStopped(r);
}
void T64Loop(Reader& r) {
  LoadUntilStopped(r);
}
void RawLoop(Reader& r) {
  LoadUntilStopped(r);
}

}  // namespace reader
