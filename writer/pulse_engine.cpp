#include "writer/writer.h"

namespace writer {

void SelectPrinterPort(Writer&, int, bool) {}

void InitPulseTimer(Writer&) {}

void HookTickHandler(Writer&, bool) {}

void HandOverHalfPeriod(Writer&, std::uint16_t) {}

void DrainPulses(Writer&) {}

}  // namespace writer
