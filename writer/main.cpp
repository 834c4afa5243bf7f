/*
 * Builds the host machine and the writer on top of it, then hands RunWriter to pc::RunProgram,
 * whose result becomes the exit code of the process.
 */
#include <string>
#include <vector>

#include "pc/host/host_pc.h"
#include "pc/host/terminal.h"
#include "writer/writer.h"

int main(int argc, char** argv) {
  pc::host::terminal::OpenClosedStandardStreams();
  const std::vector<std::string> params(argv + 1, argv + argc);
  pc::host::HostOptions options;
  // Settled first, because the HostPc constructor takes the finished options.
  options.plainOutput = writer::PrintsOnly(params);
  pc::host::HostPc host(options);
  host.pc.executablePath = "/proc/self/exe";
  writer::Writer w(host.pc);
  return pc::RunProgram(host.pc, [&] { writer::RunWriter(w, params); });
}
