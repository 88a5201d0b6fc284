#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvex {

// What a finished child process left behind.
struct ChildResult {
    // The exit status, or 128 + the signal number when a signal ended it.
    int status = 0;
    std::string standardOutput;
    std::string standardError;
};

// How long runChild lets a program run unless told otherwise. Enough for `systemctl --user
// stop` of a unit of ours, which waits up to its TimeoutStopSec (10 s) for the service to end
// and as long again after killing it.
inline constexpr std::chrono::seconds childTimeLimit{30};

// Whether standard error is captured apart, or interleaved with standard output as a terminal
// would show them (then all of it is in standardOutput).
enum class ChildOutput { separate, merged };

// Runs a program (looked up on PATH when it has no slash) with the given arguments, the
// caller's environment and standard input from /dev/null, in a process group of its own, and
// waits for it, reading its output while it runs so that a program printing more than a pipe
// holds cannot block. Throws the POSIX Error when it cannot be started; past `limit` kills it
// with everything it started and throws the POSIX ETIMEDOUT Error (see ChildDeadline). On a
// worker thread whose ChildCancellation is raised, does the same and throws ECANCELED.
ChildResult runChild(const std::vector<std::string>& argv,
                     std::chrono::milliseconds limit = childTimeLimit,
                     ChildOutput output = ChildOutput::separate);

// Starts a program and does not wait for it: it is detached into its own session and reaped
// by a short-lived intermediate child, so it never becomes a zombie of the caller. Throws the
// POSIX Error when it cannot be started.
void startDetached(const std::vector<std::string>& argv);

}  // namespace orvex
