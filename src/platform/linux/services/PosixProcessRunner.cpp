/*
 * Runs a tool through runChild and turns the outcome into a ProcessResult, adding the tool's path
 * to most POSIX failures.
 */
#include "platform/linux/services/PosixProcessRunner.h"

#include <cerrno>

#include "core/runtime/Error.h"
#include "core/runtime/Utf8.h"
#include "platform/linux/posix/ChildProcess.h"

namespace orvex {

PosixProcessRunner::PosixProcessRunner(std::chrono::milliseconds limit) : limit_(limit) {}

ProcessResult PosixProcessRunner::run(const std::filesystem::path& tool,
                                      const std::vector<std::string>& arguments) {
    // The tool's path goes first, as argv[0], so `arguments` holds only what follows it.
    std::vector<std::string> argv{tool.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildResult result;
    try {
        result = runChild(argv, limit_, ChildOutput::merged);
    } catch (const Error& error) {
        // Timeouts, cancellations and errors of other domains pass unchanged; the rest keep their
        // code, so callers can still test it.
        if (error.domain() != domains::posix || error.code() == ETIMEDOUT ||
            error.code() == ECANCELED) {
            throw;
        }
        // Which tool is missing or broken is what the user needs to know first.
        throw Error(std::string(domains::posix), error.code(),
                    "Cannot run " + tool.string() + ": " + error.message());
    }
    return {result.status, utf8WithReplacement(result.standardOutput)};
}

}  // namespace orvex
