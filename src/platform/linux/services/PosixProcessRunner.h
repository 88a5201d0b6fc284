#pragma once

#include <chrono>

#include "core/platform/ProcessRunner.h"

namespace orvex {

// The application's process runner: runChild with standard output and standard error
// interleaved as one text (bytes that are not UTF-8 replaced), environment and working
// directory inherited. A tool still running after the time limit is killed with everything it
// started, and the call throws the POSIX ETIMEDOUT Error (see ChildDeadline).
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
