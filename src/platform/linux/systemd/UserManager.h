#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/ServiceActivity.h"
#include "core/runtime/Error.h"
#include "platform/linux/posix/ChildProcess.h"
#include "platform/linux/systemd/ServiceUnit.h"

namespace orvex {

// What the user manager reports about one unit.
struct UnitStatus {
    // "loaded", "not-found", "masked", "error", ... ("" when the manager said nothing).
    std::string loadState;
    // "active", "activating", "deactivating", "reloading", "failed", "inactive".
    std::string activeState;
    std::string subState;
    // How the last run ended: "success", "exit-code", "signal", "core-dump",
    // "start-limit-hit", ...
    std::string result;
    std::string unitFileState;
    std::string fragmentPath;
    // The program from ExecStart, as the manager runs it.
    std::string execPath;
    std::int32_t mainPid = 0;
    // Where the manager runs the unit's processes; empty while none run.
    std::string controlGroup;
    std::int64_t restarts = 0;
    // Of the last exit of the main process: 0 when it never exited, 1 exited, 2 killed, 3
    // dumped core (CLD_* numbers), with the exit status or signal.
    int execMainCode = 0;
    int execMainStatus = 0;
    // The unit file changed on disk since the manager read it.
    bool needsDaemonReload = false;
    // The last start was skipped because a condition of the unit was not met (its program
    // is gone); the fields of the program's last run are then from an earlier start.
    bool conditionFailed = false;

    // A job is loaded while its unit has not gone back to inactive: running, starting,
    // waiting to restart, stopping, done but remaining, or failed.
    bool isLoaded() const noexcept;
    bool isMasked() const noexcept;
    // Whether the last start got as far as running the program, which may have ended at
    // once. A start that failed before (no program, no working directory, no log file) ends
    // with one of the manager's own exit statuses, 200 to 243.
    bool programRan() const noexcept;
    // The same, in the terms the application decides on.
    ServiceActivity activity() const;
};

// A failed systemctl as commandFailed, with what it printed (its error output, else its
// output, else its exit status).
Error systemctlFailure(const ChildResult& result);

// The user's systemd manager, reached through `systemctl --user`. Every call is synchronous.
class UserManager {
  public:
    // systemctl --user <arguments>. Throws the POSIX Error when systemctl cannot be started,
    // or ETIMEDOUT when it has not finished within `limit` (see runChild).
    ChildResult systemctl(std::vector<std::string> arguments,
                          std::chrono::milliseconds limit = childTimeLimit) const;
    // The same, throwing commandFailed with what systemctl printed when it fails.
    void checkedSystemctl(std::vector<std::string> arguments) const;

    UnitStatus status(std::string_view unit) const;
    // "enabled", "disabled", "masked", ..., read from the unit files on disk; "" when the
    // unit has no file.
    std::string unitFileState(std::string_view unit) const;

    // Units the user installs (~/.local/share/systemd/user): where a unit can be masked.
    static std::filesystem::path installedUnitDirectory();
    // Units for this session only ($XDG_RUNTIME_DIR/systemd/user), gone at the next login.
    // Throws noUserManager without XDG_RUNTIME_DIR.
    static std::filesystem::path runtimeUnitDirectory();
    // Whether the user's manager runs: its private socket takes connections. Nothing is said
    // on it; the check has no effect on the manager.
    static bool isRunning();
    // The user's configuration (~/.config/systemd/user), where `systemctl --user mask` puts
    // its link.
    static std::filesystem::path configUnitDirectory();
};

// Writes a file through a temporary sibling and a rename, so that the manager never reads a
// half-written unit. The sibling is created new under a random name, so nothing placed in the
// folder beforehand is written through. Creates the directory. Throws the POSIX Error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// Writes <directory>/<unit name> and creates the directories of its log files, without which
// the manager would fail the start. Returns the file's path. Throws the POSIX Error.
std::filesystem::path writeUnitFile(const ServiceUnit& unit,
                                    const std::filesystem::path& directory);

}  // namespace orvex
