#include "writer/writer.h"

namespace writer {

void RunStandardTransfer(Writer& w) { FinishTransfer(w); }

}  // namespace writer
