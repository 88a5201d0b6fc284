#pragma once

#include <chrono>

#include "core/platform/ProcessRunner.h"

namespace orvex {

// Runs a tool with posix_spawn, standard output and standard error on one pipe, standard input,
// environment and working directory inherited, in a process group of its own. Reads the pipe
// while waiting, so a tool that prints more than a pipe holds cannot block. A tool still
// running after the time limit is killed with everything it started, and the call throws the
// POSIX ETIMEDOUT Error (see ChildDeadline).
class PosixProcessRunner final : public ProcessRunner {
  public:
    // The bundled launchctl's slowest call is bootout: `systemctl --user stop` waits up to the
    // unit's TimeoutStopSec (10 s) for the service and as long again after killing it, and
    // each of its systemctl calls is bounded at 30 s (childTimeLimit). Past this the tool is
    // taken as hung.
    static constexpr std::chrono::seconds defaultTimeLimit{45};

    explicit PosixProcessRunner(std::chrono::milliseconds limit = defaultTimeLimit);

    // A tool that exits on a signal reports 128 + the signal's number, as shells do.
    ProcessResult run(const std::filesystem::path& tool,
                      const std::vector<std::string>& arguments) override;

  private:
    std::chrono::milliseconds limit_;
};

}  // namespace orvex
