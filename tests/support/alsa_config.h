// An ALSA configuration of the test's own, in place of the system's, for the time of the test:
// ALSA's file plugin stands in for a sound card, so playback and capture run on a machine
// without one. A `file` PCM needs a slave to pace it; `null` takes and gives frames as fast as
// they are asked for.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace test_support {

class AlsaConfig {
 public:
  // `pcms`: the configuration's PCM definitions (see FilePcm).
  explicit AlsaConfig(const std::string& pcms) {
    if (const char* old = getenv(kVariable)) saved_ = old;
    std::ofstream(path()) << pcms << "pcm.null { type null }\n";
    setenv(kVariable, path().c_str(), 1);
  }
  ~AlsaConfig() {
    if (saved_) {
      setenv(kVariable, saved_->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
  }
  AlsaConfig(const AlsaConfig&) = delete;
  AlsaConfig& operator=(const AlsaConfig&) = delete;

  std::string path() const { return dir_ / "asound.conf"; }
  const TempDir& dir() const { return dir_; }

  // A PCM `name` that writes what is played to `out` (raw frames) and, for capture, gives the
  // frames of `in` (raw frames; past their end, whatever the slave gives).
  static std::string FilePcm(const std::string& name, const std::string& out,
                             const std::string& in = {}) {
    std::string pcm = "pcm." + name + " {\n  type file\n  slave.pcm { type null }\n  file \"" +
                      out + "\"\n  format \"raw\"\n";
    if (!in.empty()) pcm += "  infile \"" + in + "\"\n";
    return pcm + "}\n";
  }

  static constexpr const char* kVariable = "ALSA_CONFIG_PATH";

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace test_support
