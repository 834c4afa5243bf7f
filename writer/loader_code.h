// The 6502 blocks the fast formats put on the tape live in common/, where tapeget finds them too.
#pragma once

#include "common/loader_code.h"

namespace writer {

using common::kFastSaveLoader;
using common::kFastSaveLoaderEnd;
using common::kFastSaveLoaderSize;
using common::kFastSaveLoaderStart;
using common::kTurboLoaderC64;
using common::kTurboLoaderSize;
using common::kTurboLoaderVic20;
using common::kTurboStubC64;
using common::kTurboStubEnd;
using common::kTurboStubSize;
using common::kTurboStubStart;
using common::kTurboStubVic20;

}  // namespace writer
