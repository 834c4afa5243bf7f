// Helpers for the host's own threads (the tick thread, the sound thread).
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace pc::host {

// Starts `body` on `thread` with the asynchronous signals blocked there, so they reach the
// program's flow (whose handlers put the terminal and the printer port back) and never cut short
// a wait of this thread or of a port claim.
template <typename Body>
void StartQuietThread(std::thread& thread, Body&& body) {
  sigset_t quiet;
  sigset_t saved;
  sigemptyset(&quiet);
  for (int sig : {SIGALRM, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGCHLD,
                  SIGPIPE, SIGUSR1, SIGUSR2}) {
    sigaddset(&quiet, sig);
  }
  pthread_sigmask(SIG_BLOCK, &quiet, &saved);
  thread = std::thread(std::forward<Body>(body));
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// One turn of a spin wait.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace pc::host
