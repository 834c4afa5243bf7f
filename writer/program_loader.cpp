#include "writer/writer.h"

namespace writer {

void LoadProgramFile(Writer&) {}

void ReadT64Directory(Writer&, const std::string&) {}

int OpenT64Image(Writer&) { return 0; }

T64EntryInfo ReadT64Entry(const Writer&, int) { return {}; }

void LoadT64Entry(Writer&, int) {}

}  // namespace writer
