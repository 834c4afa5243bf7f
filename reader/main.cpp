/*
 * Builds a host PC and runs the tape reader on it with the command line's parameters; RunProgram's
 * result becomes the exit status.
 */
#include <string>
#include <vector>

#include "pc/host/host_pc.h"
#include "pc/host/terminal.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  pc::host::terminal::OpenClosedStandardStreams();
  const std::vector<std::string> params(argv + 1, argv + argc);
  pc::host::HostOptions options;
  // Decided before the reader exists, since the host is constructed from these options.
  options.plainOutput = reader::PrintsOnly(params);
  pc::host::HostPc host(options);
  host.pc.executablePath = "/proc/self/exe";
  reader::Reader r(host.pc);
  return pc::RunProgram(host.pc, [&] { reader::RunReader(r, params); });
}
