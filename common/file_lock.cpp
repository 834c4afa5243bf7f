#include "common/file_lock.h"

namespace common {

std::uint16_t LockForAppend(Console& console, pc::DosFile& file,
                            const std::function<void()>& sayWaiting) {
  std::uint16_t code = file.Lock();
  if (code == pc::kDosLockViolation) {
    sayWaiting();
    bool escLetGo = PollKey(console) != pc::kScanEsc;
    do {
      console.pc.Idle();
      const bool esc = PollKey(console) == pc::kScanEsc;
      if (esc && escLetGo) return pc::kDosLockViolation;
      escLetGo = escLetGo || !esc;
      code = file.Lock();
    } while (code == pc::kDosLockViolation);
  }
  return code == pc::kDosInvalidFunction ? pc::kDosOk : code;
}

std::string InUseText(const std::string& name) {
  return name + " - is in use by another program, waiting";
}

}  // namespace common
