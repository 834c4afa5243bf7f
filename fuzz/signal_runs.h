// Shared by the two signal targets: the input is a signal file (TAP or WAV), and tapeget reads it
// to its end in each of its three run loops: into a P00 file at a fixed speed (the single-file
// loop), into a new T64 image with the speed found from each leader, and into RAW files at a fixed
// speed. No run may crash, hang (the simulated time limit), ask more than a user is asked, end with
// a code other than 0 or 1, end with 0 after a doubtful save, or leave a file that is not what it
// reports or that tapeout cannot load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "whole_runs.h"

namespace fuzzing {

inline void RunSignalLoops(const std::uint8_t* data, std::size_t size, bool wav) {
  const Scratch& s = Scratch::Get();
  const InScratch inside;
  const std::string input = wav ? "in.wav" : "in.tap";
  const char* option = wav ? "-iw" : "-it";
  struct Loop {
    const char* output;
    const char* speed;
  };
  for (const Loop& loop : {Loop{"out.p00", "60"}, Loop{"out.t64", "-a"}, Loop{"out.raw", "60"}}) {
    s.Clear();
    s.Write(input, std::span(data, size));
    const std::string speed = loop.speed;
    std::vector<std::string> answers;
    if (std::string(loop.output) == "out.t64") answers = {"", ""};  // the default title and size
    if (wav && speed == "-a") answers.push_back("n");               // the polarity question
    const RunResult run = RunTapeget({loop.output, speed, option, input}, answers);
    CheckExitCode(run, {pc::kExitOk, pc::kExitError});
    CheckCleanEnd(run);
    // Nothing makes the disk fail here: a save that fails is a fault of its own.
    if (run.transcript.find(" - cannot be written") != std::string::npos) {
      Fail("a save failed", run.transcript);
    }
    CheckTapegetFiles(run, input, loop.output);
  }
}

}  // namespace fuzzing
