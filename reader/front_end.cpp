#include "common/self_check.h"
#include "reader/reader.h"

namespace reader {

// Until the reader's own parts land, tapeget starts, runs its self-check and says what it is.
void RunReader(Reader& r, const std::vector<std::string>& /*params*/) {
  common::RunSelfCheck(r.console);
  r.pc.DosPrint("TAPEGET - reads Commodore tape signal into program files\r\n");
  r.pc.DosPrint("Reading is not available in this build yet.\r\n");
  r.pc.Exit(pc::kExitOk);
}

}  // namespace reader
