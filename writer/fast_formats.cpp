#include "writer/writer.h"

namespace writer {

void RunTurboTransfer(Writer& w) { FinishTransfer(w); }

}  // namespace writer
