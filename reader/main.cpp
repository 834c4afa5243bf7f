/*
 * Runs the reader on a host-backed PC and returns the run's result as the process exit status.
 */
#include <string>
#include <vector>

#include "common/program_info.h"
#include "pc/host/host_pc.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  const std::vector<std::string> params(argv + 1, argv + argc);
  pc::host::HostOptions options;
  options.plainOutput = common::OnlyPrints(params);
  pc::host::HostPc host(options);
  host.pc.executablePath = "/proc/self/exe";
  // Declared after host, so it is destroyed before the PC it was given.
  reader::Reader r(host.pc);
  return pc::RunProgram(host.pc, [&] { reader::RunReader(r, params); });
}
