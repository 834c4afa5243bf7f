#include <string>
#include <vector>

#include "pc/host/host_pc.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  pc::host::HostPc host;
  host.pc.executablePath = "/proc/self/exe";
  reader::Reader r(host.pc);
  const std::vector<std::string> params(argv + 1, argv + argc);
  return pc::RunProgram(host.pc, [&] { reader::RunReader(r, params); });
}
