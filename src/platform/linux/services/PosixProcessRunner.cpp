#include "platform/linux/services/PosixProcessRunner.h"

#include "core/config/Utf8.h"
#include "platform/linux/posix/ChildProcess.h"

namespace orvex {

PosixProcessRunner::PosixProcessRunner(std::chrono::milliseconds limit) : limit_(limit) {}

ProcessResult PosixProcessRunner::run(const std::filesystem::path& tool,
                                      const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{tool.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ChildResult result = runChild(argv, limit_, ChildOutput::merged);
    return {result.status, utf8WithReplacement(result.standardOutput)};
}

}  // namespace orvex
