#include "pc/host/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "pc/host/host_clock.h"

namespace pc::host::terminal {

namespace {

// Read by the signal handlers, so plain flags and descriptors only.
int gInputFd = -1;   // raw-mode terminal, or -1
int gOutputFd = -1;  // screen terminal, or -1
termios gSaved{};
termios gRaw{};
volatile std::sig_atomic_t gRawActive = 0;
volatile std::sig_atomic_t gCooked = 0;  // raw mode lifted for a line read
volatile std::sig_atomic_t gRowBelow = 0;
volatile std::sig_atomic_t gRedraw = 0;
volatile std::sig_atomic_t gAcquired = 0;
bool gHandlersInstalled = false;
std::atomic<Pc*> gStopTarget{nullptr};
// A process ended by signal n has the exit status 128 + n in a shell.
constexpr int kSignalExitBase = 128;
// A stop signal delivered again within this time is the same stop, not a second one: `timeout`,
// for one, signals the program and then its whole process group, and a service manager may do
// the same. Only a signal after it ends the process at once, with the file unfinished.
constexpr std::int64_t kSameStopNanos = kNanosPerSecond;
std::atomic<std::int64_t> gStopTakenAt{0};
constexpr int kMaxEndActions = 4;
void (*gEndActions[kMaxEndActions])() = {};
// An atomic count, so that an action is in place before a handler can see it counted.
std::atomic<int> gEndActionCount{0};

void RunEndActions() {
  for (int i = 0; i < gEndActionCount; ++i) gEndActions[i]();
}

void AtExit() {
  RunEndActions();
  Restore();
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Builds "\e[0m\e[ROW;1H\r\n\e[?25h" without the allocator, for use in signal handlers.
void ReleaseScreen() {
  if (gOutputFd < 0) return;
  char buffer[48];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s) buffer[n++] = *s++;
  };
  put("\x1b[0m");
  const int row = gRowBelow;
  if (row > 0) {
    // The last drawn row, then a line end: below the screen even when it fills the terminal.
    put("\x1b[");
    char digits[12];
    int d = 0;
    for (int v = row; v > 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0) buffer[n++] = digits[--d];
    put(";1H\r\n");
  }
  put("\x1b[?25h");
  WriteAll(gOutputFd, buffer, n);
}

void RestoreInput() {
  if (gRawActive && gInputFd >= 0) tcsetattr(gInputFd, TCSAFLUSH, &gSaved);
}

void Install(int sig, void (*handler)(int), int flags, std::initializer_list<int> held = {}) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : held) sigaddset(&action.sa_mask, other);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// Interrupting a transfer or a load would leave its file half written: a program that can end
// cleanly takes the signal as its stop instead. A second signal still ends the process, unless
// it is the first one delivered again.
bool TakenAsStop(int sig) {
  if (sig != SIGINT && sig != SIGTERM && sig != SIGHUP) return false;
  Pc* pc = gStopTarget.load();
  if (pc == nullptr) return false;
  if (pc->RequestStop(kSignalExitBase + sig)) {
    gStopTakenAt.store(MonotonicNanos());
    return true;
  }
  return pc->StopRequested() && MonotonicNanos() - gStopTakenAt.load() < kSameStopNanos;
}

void OnEndSignal(int sig) {
  const int savedErrno = errno;
  if (TakenAsStop(sig)) {
    errno = savedErrno;
    return;
  }
  RunEndActions();
  Restore();
  errno = savedErrno;
  // The default action back, the signal no longer held while this handler runs: the process ends
  // by the signal as it would have.
  Install(sig, SIG_DFL, 0);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

void OnStop(int) {
  const int savedErrno = errno;
  RestoreInput();
  ReleaseScreen();
  raise(SIGSTOP);
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  if (gRawActive && !gCooked && gInputFd >= 0) tcsetattr(gInputFd, TCSAFLUSH, &gRaw);
  gRedraw = 1;
  errno = savedErrno;
}

void OnResize(int) {
  gRedraw = 1;
}

void InstallHandlers() {
  if (gHandlersInstalled) return;
  gHandlersInstalled = true;
  // Not reset on delivery: a signal sent twice at once (to the process, then to its group) would
  // otherwise meet the default action while the first is still being handled, and end the
  // process in the middle of completing its file. Each handler holds its signal, and the other
  // stop signals, until it returns: a SIGTERM just after a SIGINT is then judged once the SIGINT
  // is taken, not halfway.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    Install(sig, OnEndSignal, 0, {SIGINT, SIGTERM, SIGHUP});
  }
  // A reader of the output that went away (`| head`) must not end a transfer or a load with its
  // file unfinished: the lines are lost, the work goes on.
  Install(SIGPIPE, SIG_IGN, 0);
  Install(SIGTSTP, OnStop, SA_RESTART);
  Install(SIGCONT, OnContinue, SA_RESTART);
  Install(SIGWINCH, OnResize, SA_RESTART);
  std::atexit(AtExit);
}

}  // namespace

void OpenClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one just found closed.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

TermSize Size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {};
}

void Acquire(int inputFd, int outputFd) {
  gOutputFd = IsTerminal(outputFd) ? outputFd : -1;
  // With the answers piped in and the screen on a terminal, keys typed there would still be
  // echoed across the drawn screen: that terminal goes raw too.
  gInputFd = IsTerminal(inputFd) ? inputFd : gOutputFd;
  if (gInputFd < 0 && gOutputFd < 0) return;
  InstallHandlers();
  if (gInputFd >= 0 && tcgetattr(gInputFd, &gSaved) == 0) {
    gRaw = gSaved;
    gRaw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    gRaw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    gRaw.c_cc[VMIN] = 1;
    gRaw.c_cc[VTIME] = 0;
    if (tcsetattr(gInputFd, TCSANOW, &gRaw) == 0) gRawActive = 1;
  }
  gAcquired = 1;
}

void CookedInput(bool cooked) {
  if (!gRawActive || gInputFd < 0) return;
  gCooked = cooked ? 1 : 0;
  tcsetattr(gInputFd, TCSANOW, cooked ? &gSaved : &gRaw);
}

void SetRowBelow(int row) {
  gRowBelow = row;
}

void Restore() {
  if (!gAcquired) return;
  gAcquired = 0;
  RestoreInput();
  gRawActive = 0;
  ReleaseScreen();
}

void AtEnd(void (*action)()) {
  for (int i = 0; i < gEndActionCount; ++i) {
    if (gEndActions[i] == action) return;
  }
  const int count = gEndActionCount.load();
  if (count == kMaxEndActions) return;
  gEndActions[count] = action;
  gEndActionCount.store(count + 1);
  InstallHandlers();
}

void ForwardStops(Pc* pc) {
  gStopTarget.store(pc);
  if (pc != nullptr) InstallHandlers();
}

bool TakeRedrawRequest() {
  if (!gRedraw) return false;
  gRedraw = 0;
  return true;
}

}  // namespace pc::host::terminal
