#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvex {

struct ProcessResult {
    int status = 0;
    // Standard output and standard error, interleaved as written, decoded as UTF-8 with
    // invalid sequences replaced.
    std::string output;
};

// Runs a tool to completion, synchronously. The core runs it off the loop (see
// EventLoop::runOffLoop), so it must be safe to call from a worker thread.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Throws the platform's Error when the tool cannot be started.
    virtual ProcessResult run(const std::filesystem::path& tool,
                              const std::vector<std::string>& arguments) = 0;
};

}  // namespace orvex
