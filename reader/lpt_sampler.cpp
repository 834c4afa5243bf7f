// The printer-port signal source: each cycle of the tape signal timed with the interval timer.
#include "reader/reader.h"

namespace reader {

// Not built yet: the printer port gives no pulses.
PulseUnits LptPulse(Reader& /*r*/) {
  return 0;
}

}  // namespace reader
