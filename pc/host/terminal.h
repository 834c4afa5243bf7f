// The terminal the host PC runs on: raw input while a program reads keys, the window size, and
// putting everything back on every way out (normal end, destructor, exit handlers, the signals
// that end or stop a process). There is one terminal per process, so its state is process-wide.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include "pc/host/render.h"
#include "pc/pc.h"

namespace pc::host::terminal {

// Standard input, output or error closed when the program starts: each is opened on /dev/null
// first, so that no file the program opens later takes its number (a signal file read as the
// keyboard, a TAP file written as the screen). Call before anything else opens a file.
void OpenClosedStandardStreams();

bool IsTerminal(int fd);
TermSize Size(int fd);

// Takes over the terminal: `inputFd` (when a terminal, else `outputFd` when that is one) goes raw:
// no echo, no line editing, but Ctrl-C still signals; `outputFd` (when a terminal) is where the
// screen is drawn. Installs the signal and exit handlers that restore both.
void Acquire(int inputFd, int outputFd);
// Lets the terminal's own line editing (with its echo) take an answer, or goes raw again; for when
// the answer cannot be shown on a drawn screen.
void CookedInput(bool cooked);
// The terminal row (0-based) below the screen drawn so far; the cursor goes there on restore.
void SetRowBelow(int row);
// Puts the terminal back: colours reset, cursor shown below the drawn screen, input cooked.
// Idempotent, and safe in a signal handler.
void Restore();
// Also runs `action` on the ways out that skip the destructors (exit handlers, the signals that
// end the process), before the terminal is put back: for other process-wide state that must not
// outlive the program, such as a claimed printer port. `action` must be safe in a signal handler.
void AtEnd(void (*action)());
// From now on SIGINT, SIGTERM and SIGHUP go to `pc` first, as a stop request (exit code 128 + the
// signal's number): one the program takes does not end the process, which then ends the way Esc
// ends it; one it does not take ends the process as before. nullptr ends the forwarding.
void ForwardStops(Pc* pc);
// True once after each window size change (and after a resume from Ctrl-Z): the screen needs a
// full redraw.
bool TakeRedrawRequest();

}  // namespace pc::host::terminal
