#include "common/file_lock.h"

namespace common {

namespace {

// Port 60h holds Esc's make code from its press to its release: the key is down.
bool EscDown(Console& console) {
  const std::uint8_t data = console.pc.In(pc::kPortKeyboardData);
  KeyPolled(console, data);  // the keys typed meanwhile are taken, as PollKey takes them
  return data == pc::kScanEsc;
}

}  // namespace

std::uint16_t LockForAppend(Console& console, pc::DosFile& file,
                            const std::function<void()>& sayWaiting) {
  std::uint16_t code = file.Lock();
  if (code == pc::kDosLockViolation) {
    sayWaiting();
    bool escUp = !EscDown(console);
    do {
      console.pc.Idle();
      const bool down = EscDown(console);
      if (down && escUp) return pc::kDosLockViolation;
      escUp = escUp || !down;
      code = file.Lock();
    } while (code == pc::kDosLockViolation);
  }
  return code == pc::kDosInvalidFunction ? pc::kDosOk : code;
}

std::string InUseText(const std::string& name) {
  return name + " - is in use by another program, waiting";
}

}  // namespace common
