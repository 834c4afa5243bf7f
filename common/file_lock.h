// The wait for a file that another program is adding to. An append (tapeout's to a TAP file,
// tapeget's to a T64 image) holds the file's exclusive lock from the moment it reads what the file
// holds until the file is complete again, so that two programs never both write behind the same
// end; the second one waits, says so once, and can be stopped with Esc meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/console.h"
#include "pc/dos_file.h"

namespace common {

// Takes `file`'s lock. While another program holds it, `sayWaiting` runs once and time passes
// until the lock is free; a press of Esc ends the wait, but an Esc that was already down when the
// wait began (the one that stopped a load, whose block is being saved) does not, nor a stop from
// outside that came before it (the keyboard port reads Esc from then on): the holder lets go in
// the end, and a second stop ends the program at once.
// kDosOk when the lock is held, and also where the file system keeps no locks (the program goes
// on as it did before there were any); kDosLockViolation after Esc; another code when the lock
// could not be asked for.
[[nodiscard]] std::uint16_t LockForAppend(Console& console, pc::DosFile& file,
                                          const std::function<void()>& sayWaiting);

// What `sayWaiting` says: "NAME - is in use by another program, waiting".
std::string InUseText(const std::string& name);

}  // namespace common
