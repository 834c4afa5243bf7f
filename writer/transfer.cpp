#include "writer/writer.h"

namespace writer {

void WaitForRecorder(Writer&) {}

void FinishTransfer(Writer& w) { w.pc.Exit(pc::kExitOk); }

}  // namespace writer
