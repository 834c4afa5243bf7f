// The host's parallel ports, through the kernel's ppdev driver (/dev/parport0..2): it needs no
// more than membership of the `lp` group and drives PCIe cards as well as the old ISA ports.
//
// The ioctl calls sit behind PpdevCalls, so tests put a fake device there. A port found at start
// is listed in the BIOS data area (the first found as 378h, then 278h, then 3BCh); it is claimed
// when the program first reaches it and released when the program ends, by a signal too.
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <array>
#include <cstdint>
#include <string>

namespace pc::host {

// The calls of ppdev a printer port needs. Each gives 0 (or a descriptor) or minus an errno.
class PpdevCalls {
 public:
  virtual ~PpdevCalls() = default;
  virtual int Open(const char* path) = 0;
  virtual int Close(int fd) = 0;
  virtual int Exclusive(int fd) = 0;  // PPEXCL: the next claim keeps every other driver away
  // PPCLAIM. A claim another holder keeps waiting gives -EBUSY after a short while.
  virtual int Claim(int fd) = 0;
  virtual int Release(int fd) = 0;                        // PPRELEASE
  virtual int WriteData(int fd, std::uint8_t value) = 0;  // PPWDATA
  // PPRSTATUS: the status register as the port shows it, BUSY already inverted from the line.
  virtual int ReadStatus(int fd, std::uint8_t& value) = 0;
};

// The kernel's ppdev. One per process is enough.
PpdevCalls& LinuxPpdev();

class PrinterPorts {
 public:
  static constexpr int kMaxPorts = 3;

  explicit PrinterPorts(PpdevCalls& calls) : calls_(calls) {}
  PrinterPorts(const PrinterPorts&) = delete;
  PrinterPorts& operator=(const PrinterPorts&) = delete;
  ~PrinterPorts() { ReleaseAll(); }

  // Looks at /dev/parport0..2 (or `pathPrefix` 0..2); gives the bases for the BIOS data area, one
  // per device found, in order, 0 for the rest.
  std::array<std::uint16_t, kMaxPorts> Probe(const std::string& pathPrefix = "/dev/parport");

  bool Present(int index) const { return index >= 0 && index < found_; }
  bool Claimed(int index) const { return Present(index) && ports_[index].claimed; }
  // Claims port `index` for this program; gives an empty text, or the message saying why not.
  std::string Claim(int index);
  // On a claimed port; 0 or minus an errno.
  int WriteData(int index, std::uint8_t value);
  int ReadStatus(int index, std::uint8_t& value);
  // Releases and closes every port; a port whose lines this program drove is left low.
  void ReleaseAll();

  std::string LptName(int index) const { return "LPT" + std::to_string(index + 1); }
  const std::string& Path(int index) const { return ports_[index].path; }

 private:
  struct Port {
    std::string path;
    int fd = -1;
    int openError = 0;  // errno of an open that failed
    bool claimed = false;
    int slot = -1;  // in the registry the ending signals use
  };
  PpdevCalls& calls_;
  std::array<Port, kMaxPorts> ports_{};  // the first found_ are the devices Probe found
  int found_ = 0;
};

}  // namespace pc::host
