#include "pc/host/parport.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "pc/host/host_clock.h"
#include "pc/host/terminal.h"
#include "pc/ports.h"

namespace pc::host {

// ppdev reads the status register as a DOS program does (parport_pc hands over the port's own
// byte, BUSY inverted from the line), so its bits are the ones the programs test.
static_assert(PARPORT_STATUS_ACK == kStatusTapeSignal);
static_assert(PARPORT_STATUS_PAPEROUT == kStatusSense);

namespace {

// How long a shared claim may wait for another holder to let go.
constexpr int kClaimWaitSeconds = 2;

int Result(int r) {
  return r < 0 ? -errno : r;
}

void OnClaimAlarm(int) {}

class Ppdev final : public PpdevCalls {
 public:
  int Open(const char* path) override { return Result(open(path, O_RDWR | O_CLOEXEC)); }
  int Close(int fd) override { return Result(close(fd)); }
  int Exclusive(int fd) override { return Result(ioctl(fd, PPEXCL)); }
  int Claim(int fd) override {
    // A shared claim sleeps until the holder releases the port, which may be never: an alarm
    // without restart ends the sleep. The threads this program starts block the signal.
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = OnClaimAlarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &saved);
    itimerval wait{};
    wait.it_value.tv_sec = kClaimWaitSeconds;
    setitimer(ITIMER_REAL, &wait, nullptr);
    const int r = Result(ioctl(fd, PPCLAIM));
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    return r == -EINTR ? -EBUSY : r;
  }
  int Release(int fd) override { return Result(ioctl(fd, PPRELEASE)); }
  int WriteData(int fd, std::uint8_t value) override {
    unsigned char v = value;
    return Result(ioctl(fd, PPWDATA, &v));
  }
  int ReadStatus(int fd, std::uint8_t& value) override {
    unsigned char v = 0;
    const int r = Result(ioctl(fd, PPRSTATUS, &v));
    value = v;
    return r;
  }
};

// Claimed ports, for the ending signals: plain atomics, read in a signal handler.
struct EndSlot {
  std::atomic<PpdevCalls*> calls{nullptr};
  std::atomic<int> fd{-1};
  std::atomic<bool> driven{false};  // this program set a data line: it goes low at the end
};
constexpr int kEndSlots = 8;
EndSlot gEndSlots[kEndSlots];
// Set once the process is ending by a signal: no further data write starts.
std::atomic<bool> gEnding{false};
// Long enough for a data write already under way (one ioctl) to end.
constexpr std::int64_t kWriteDrainNs = 200000;

void DrainWrites() {
  const std::int64_t start = MonotonicNanos();
  while (MonotonicNanos() - start < kWriteDrainNs) {
  }
}

void ReleaseSlot(EndSlot& slot) {
  const int fd = slot.fd.exchange(-1);
  PpdevCalls* calls = slot.calls.load();
  if (fd < 0 || calls == nullptr) return;
  if (slot.driven.load()) calls->WriteData(fd, 0);
  calls->Release(fd);
}

// The tick thread may still toggle a line while the process ends: it is stopped from writing
// first, so the line the end leaves low stays low.
void ReleaseClaimedPorts() {
  gEnding = true;
  bool any = false;
  for (const EndSlot& slot : gEndSlots) any = any || slot.fd.load() >= 0;
  if (!any) return;
  DrainWrites();
  for (EndSlot& slot : gEndSlots) ReleaseSlot(slot);
}

int TakeSlot(PpdevCalls& calls, int fd) {
  for (int i = 0; i < kEndSlots; ++i) {
    PpdevCalls* expected = nullptr;
    if (gEndSlots[i].calls.compare_exchange_strong(expected, &calls)) {
      gEndSlots[i].driven = false;
      gEndSlots[i].fd = fd;
      return i;
    }
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot < 0) return;
  gEndSlots[slot].fd = -1;
  gEndSlots[slot].calls = nullptr;
}

bool AbsentDevice(int error) {
  return error == ENOENT || error == ENXIO || error == ENODEV;
}

}  // namespace

PpdevCalls& LinuxPpdev() {
  static Ppdev calls;
  return calls;
}

std::array<std::uint16_t, PrinterPorts::kMaxPorts> PrinterPorts::Probe(
    const std::string& pathPrefix) {
  ReleaseAll();
  std::array<std::uint16_t, kMaxPorts> bases{};
  found_ = 0;
  for (int n = 0; n < kMaxPorts; ++n) {
    const std::string path = pathPrefix + std::to_string(n);
    const int fd = calls_.Open(path.c_str());
    if (fd < 0 && AbsentDevice(-fd)) continue;
    Port& port = ports_[found_];
    port = Port{};
    port.path = path;
    if (fd >= 0) {
      port.fd = fd;
    } else {
      port.openError = -fd;  // listed all the same: the message comes when the port is used
    }
    bases[found_] = kPrinterPortBases[found_];
    ++found_;
  }
  return bases;
}

std::string PrinterPorts::Claim(int index) {
  if (!Present(index)) return "Nothing is connected at " + LptName(index);
  Port& port = ports_[index];
  if (port.claimed) return {};
  const std::string name = LptName(index) + " (" + port.path + ")";
  if (port.openError == EACCES || port.openError == EPERM) {
    return LptName(index) + " is " + port.path +
           ", which this user may not open - join the lp group (sudo usermod -aG lp $USER) and "
           "log in again";
  }
  if (port.openError != 0) return name + " cannot be used: " + std::strerror(port.openError);
  // A transfer holds the lines for minutes, so no other driver should share them. An idle
  // printer driver registered on the port refuses that; a shared claim then does as well, since
  // ppdev never gives up a claimed port to another driver.
  int r = calls_.Exclusive(port.fd);
  if (r == 0) r = calls_.Claim(port.fd);
  if (r != 0) {
    calls_.Close(port.fd);
    port.fd = calls_.Open(port.path.c_str());
    if (port.fd < 0) {
      const int error = -port.fd;
      port.fd = -1;
      return name + " cannot be used: " + std::strerror(error);
    }
    r = calls_.Claim(port.fd);
  }
  if (r == -EBUSY) return name + " is in use by another program - end it and try again";
  if (r != 0) return name + " cannot be used: " + std::strerror(-r);
  port.claimed = true;
  port.slot = TakeSlot(calls_, port.fd);
  terminal::AtEnd(ReleaseClaimedPorts);
  return {};
}

int PrinterPorts::WriteData(int index, std::uint8_t value) {
  if (!Claimed(index)) return -ENODEV;
  if (gEnding.load(std::memory_order_relaxed)) return 0;
  const Port& port = ports_[index];
  if (value != 0 && port.slot >= 0) gEndSlots[port.slot].driven.store(true);
  return calls_.WriteData(port.fd, value);
}

int PrinterPorts::ReadStatus(int index, std::uint8_t& value) {
  if (!Claimed(index)) return -ENODEV;
  return calls_.ReadStatus(ports_[index].fd, value);
}

void PrinterPorts::ReleaseAll() {
  for (int i = 0; i < found_; ++i) {
    Port& port = ports_[i];
    if (port.claimed) {
      if (port.slot >= 0 && gEndSlots[port.slot].driven.load()) calls_.WriteData(port.fd, 0);
      calls_.Release(port.fd);
      FreeSlot(port.slot);
      port.slot = -1;
      port.claimed = false;
    }
    if (port.fd >= 0) calls_.Close(port.fd);
    port.fd = -1;
  }
}

}  // namespace pc::host
