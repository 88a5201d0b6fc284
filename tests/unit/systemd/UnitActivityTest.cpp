/*
 * Checks how the raw properties systemd reports for a unit are condensed into a ServiceActivity.
 * Each row pairs a UnitStatus with the whole activity expected from it, and activity() is compared
 * in one piece, so a field set without cause fails too. The state follows from the active state,
 * while the last exit and the start limit come from the result, exit code, status and restart
 * count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/systemd/UserManager.h"

using namespace orvex;

namespace {

using State = ServiceActivity::State;
using Exit = ServiceActivity::Exit;

// The defaults describe a loaded unit whose main process hasn't ended: code 0 means there is no
// exit to report. Code 1 makes status an exit value, while 2 and 3 make it a signal number.
UnitStatus unit(std::string activeState, std::string result = "success", int code = 0,
                int status = 0, std::int64_t restarts = 0) {
    UnitStatus read;
    read.loadState = "loaded";
    read.activeState = std::move(activeState);
    read.result = std::move(result);
    read.execMainCode = code;
    read.execMainStatus = status;
    read.restarts = restarts;
    return read;
}

TEST(UnitActivity, ReadsTheManagersStatesAndTheLastExit) {
    struct Case {
        std::string name;
        UnitStatus status;
        ServiceActivity activity;
    };
    // Exit status 4 after 5 restarts counts as having hit the start limit, although the result is
    // just "exit-code"; the same status with 0 restarts doesn't. Status 209 gets an explanation,
    // but 217 stays a bare number. Signal 15 becomes "SIGTERM".
    const std::vector<Case> cases = {
        {"running", unit("active"), {.state = State::running}},
        {"reloading", unit("reloading"), {.state = State::running}},
        {"waiting to restart after a crash",
         unit("activating", "exit-code", 1, 1),
         {.state = State::starting, .lastExit = Exit{.value = 1}}},
        {"stopping", unit("deactivating"), {.state = State::starting}},
        {"stopped by the user",
         unit("inactive", "success", 2, 15),
         {.state = State::stopped,
          .lastExit = Exit{.kind = Exit::Kind::killed, .value = 15, .signalName = "SIGTERM"}}},
        {"never loaded", UnitStatus{}, {.state = State::stopped}},
        {"past its start limit",
         unit("failed", "start-limit-hit", 1, 3),
         {.state = State::failed, .startLimitHit = true, .lastExit = Exit{.value = 3}}},
        {"no longer restarted after crashing",
         unit("failed", "exit-code", 1, 4, 5),
         {.state = State::failed, .startLimitHit = true, .lastExit = Exit{.value = 4}}},
        {"failed once, never restarted",
         unit("failed", "exit-code", 1, 4),
         {.state = State::failed, .lastExit = Exit{.value = 4}}},
        {"its log file could not be opened, never ran",
         unit("failed", "exit-code", 1, 209, 5),
         {.state = State::failed,
          .startLimitHit = true,
          .lastExit = Exit{.value = 209,
                           .setupFailure = "the service manager could not open its log file"}}},
        {"another status of the manager's own, not explained",
         unit("failed", "exit-code", 1, 217),
         {.state = State::failed, .lastExit = Exit{.value = 217}}},
        {"crashed",
         unit("failed", "core-dump", 3, 11),
         {.state = State::failed,
          .lastExit = Exit{.kind = Exit::Kind::dumpedCore, .value = 11, .signalName = "SIGSEGV"}}},
    };
    for (const auto& [name, status, activity] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(status.activity(), activity);
    }
}

}  // namespace
