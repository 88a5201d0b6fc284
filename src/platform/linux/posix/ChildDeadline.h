#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <span>
#include <string>

#include "core/runtime/Error.h"

namespace orvex {

// How long a tool run on the main thread may take, and what happens past that: the tool and
// everything it started are killed and the call fails, so that no call can hang the
// application. Shared by the process runners, which differ in how they connect the tool's
// streams but not in this.
//
// The tool is started as the leader of a process group of its own, so that one signal
// reaches its children too: a grandchild that inherited the output pipe would otherwise keep
// the read open after the tool itself was killed.
class ChildDeadline {
  public:
    // One output pipe's read end and where its bytes go.
    struct Output {
        int fd = -1;
        std::string* text = nullptr;
    };

    // The clock starts now. `tool` names the tool in the time-out error.
    ChildDeadline(std::string tool, std::chrono::milliseconds limit);
    ~ChildDeadline();
    ChildDeadline(const ChildDeadline&) = delete;
    ChildDeadline& operator=(const ChildDeadline&) = delete;

    // For posix_spawn: the child leads a new process group.
    const posix_spawnattr_t* spawnAttributes() const { return &attributes_; }

    // Reads the outputs and reaps the child, returning its exit status (128 + the signal's
    // number when a signal ended it). Once the child has exited, what it left in the pipes is
    // read and a descendant still holding them is not waited for. Past the deadline the
    // child's process group is killed, the child reaped, and timedOut() thrown. Throws the
    // POSIX Error, after the same clean-up, when the pipes cannot be read, and ECANCELED when
    // the thread's ChildCancellation is raised before the child has exited.
    int finish(pid_t child, std::span<const Output> outputs);

    // ETIMEDOUT in the POSIX domain, naming the tool and the limit.
    Error timedOut() const;

  private:
    std::string tool_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point deadline_;
    posix_spawnattr_t attributes_{};
};

}  // namespace orvex
