#include "writer/writer.h"

namespace writer {

void RunSettingsDialogue(Writer&) {}

}  // namespace writer
