#include "writer/writer.h"

namespace writer {

void RunWriter(Writer& w, const std::vector<std::string>&) { w.pc.Exit(pc::kExitError); }

void ParseCommandLine(Writer&, const std::vector<std::string>&) {}

void DetectInputKind(Writer&) {}

void ChooseOutputFile(Writer&, const std::string&, const std::string&) {}

void AskWavPolarityAndSpeed(Writer&) {}

void ShowUsage(Writer& w) { w.pc.Exit(pc::kExitUsage); }

void RunSelfCheckOrStop(Writer&) {}

}  // namespace writer
