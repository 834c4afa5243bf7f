// tapeget's one context record and its entry point.
#pragma once

#include <string>
#include <vector>

#include "common/console.h"
#include "pc/pc.h"

namespace reader {

struct Reader {
  explicit Reader(pc::Pc& pc) : pc(pc), console(pc, common::ProgramVariant::Reader) {}
  pc::Pc& pc;
  common::Console console;
};

void RunReader(Reader& r, const std::vector<std::string>& params);

}  // namespace reader
