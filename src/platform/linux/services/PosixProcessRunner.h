#pragma once

#include "core/platform/ProcessRunner.h"

namespace orvex {

// Runs a tool with posix_spawn, standard output and standard error on one pipe, standard input,
// environment and working directory inherited. Reads the pipe to its end before waiting, so a
// tool that prints more than a pipe holds cannot block.
class PosixProcessRunner final : public ProcessRunner {
  public:
    // A tool that exits on a signal reports 128 + the signal's number, as shells do.
    ProcessResult run(const std::filesystem::path& tool,
                      const std::vector<std::string>& arguments) override;
};

}  // namespace orvex
