#pragma once

#include <optional>
#include <string>

namespace orvex {

// What the service manager is doing with the registered agent's job right now, and how its
// program ended last time.
struct ServiceActivity {
    enum class State {
        // The program runs.
        running,
        // On its way up or between two runs: started, waiting to be restarted, stopping.
        starting,
        // Not running and nothing will start it: stopped by the user, or ended for good.
        stopped,
        // Ended in failure; the manager keeps it so until the failed state is cleared.
        failed,
    };

    struct Exit {
        enum class Kind { exited, killed, dumpedCore };
        Kind kind = Kind::exited;
        // The exit status, or the signal's number.
        int value = 0;
        // The signal's name ("SIGSEGV") when a signal ended it.
        std::string signalName = {};
        // What the service manager could not set up when the program never ran ("the service
        // manager could not open its log file"), when the manager's status says.
        std::string setupFailure = {};

        // "exited with status 1", "was ended by signal 9 (SIGKILL)", "crashed with signal 11
        // (SIGSEGV)", "exited with status 209 (the service manager could not open its log
        // file)".
        std::string description() const;

        friend bool operator==(const Exit&, const Exit&) = default;
    };

    State state = State::running;
    // The manager gave up restarting it after it failed too often in a short time.
    bool startLimitHit = false;
    std::optional<Exit> lastExit = std::nullopt;
    // The control group the manager runs the job's processes in ("/user.slice/.../app.slice/
    // x.service"); empty while none run.
    std::string controlGroup = {};

    // Nothing runs and nothing will restart it on its own.
    bool isDown() const noexcept { return state == State::stopped || state == State::failed; }

    friend bool operator==(const ServiceActivity&, const ServiceActivity&) = default;
};

}  // namespace orvex
