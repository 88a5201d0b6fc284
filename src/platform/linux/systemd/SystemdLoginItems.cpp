#include "platform/linux/systemd/SystemdLoginItems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "core/config/AgentDefinition.h"
#include "core/config/BundleVersion.h"
#include "core/config/PropertyList.h"
#include "platform/linux/posix/PrivateLog.h"
#include "platform/linux/posix/UserHome.h"
#include "platform/linux/systemd/BackgroundServiceHelp.h"
#include "platform/linux/systemd/ResolvedJob.h"
#include "platform/linux/systemd/ServiceUnit.h"
#include "platform/linux/systemd/SystemdError.h"
#include "platform/linux/systemd/UnitSyntax.h"

namespace orvex {

namespace {

bool isMaskedState(std::string_view state) {
    return state == "masked" || state == "masked-runtime";
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    try {
        return readWholeFile(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A folder of this user's own that no one else can write: the session's runtime folder (private
// by definition), else the user's cache. Never a shared folder such as /tmp, where another user
// could have made the folder or planted a link at the page's path.
std::filesystem::path helpPageDirectory() {
    std::filesystem::path base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        base = runtime;
    } else if (const char* cache = std::getenv("XDG_CACHE_HOME");
               cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        base = currentUserHome() / ".cache";
    }
    const std::filesystem::path directory = base / "orvex";
    createPrivateDirectory(directory);
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        throw posixError(errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        throw posixError(EPERM);
    }
    // A folder of ours that others may write into is closed first.
    if ((status.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
        throw posixError(errno);
    }
    return directory;
}

Error programMissing(std::string_view program) {
    return systemdError(SystemdErrorCode::programMissing, "The background service's program " +
                                                              unit_syntax::printableLine(program) +
                                                              " is missing or not executable.");
}

}  // namespace

SystemdLoginItems::SystemdLoginItems(std::filesystem::path bundle, std::string plistName,
                                     OpenURL openURL, UnitFileState unitFileState,
                                     UnitStatusRead unitStatus)
    : bundle_(std::move(bundle)),
      plistName_(std::move(plistName)),
      openURL_(std::move(openURL)),
      unitFileState_(std::move(unitFileState)),
      unitStatus_(std::move(unitStatus)) {
    if (!openURL_) {
        openURL_ = [](const std::string& url) { startDetached({"xdg-open", url}); };
    }
}

std::filesystem::path SystemdLoginItems::definitionPath() const {
    return bundle_ / "Contents/Library/LaunchAgents" / plistName_;
}

std::string SystemdLoginItems::label() const {
    try {
        return ServiceUnit::readDefinition(definitionPath()).label;
    } catch (const Error&) {
        // Without a readable definition, the plist name still tells which job it was.
        std::string_view name = plistName_;
        if (name.ends_with(".plist")) {
            name.remove_suffix(6);
        }
        return std::string(name);
    }
}

std::string SystemdLoginItems::unitName() const {
    return unit_syntax::unitNameForLabel(label());
}

std::filesystem::path SystemdLoginItems::unitPath() const {
    return UserManager::installedUnitDirectory() / unitName();
}

bool SystemdLoginItems::isAvailable() {
    return UserManager::isRunning();
}

LoginItemStatus SystemdLoginItems::status() {
    std::string name;
    try {
        const AgentDefinition definition = ServiceUnit::readDefinition(definitionPath());
        name = unit_syntax::unitNameForLabel(definition.label);
    } catch (const Error&) {
        return LoginItemStatus::notFound;
    }
    std::string state;
    try {
        std::optional<std::string> read = unitFileState_ ? unitFileState_(name) : std::nullopt;
        state = read ? std::move(*read) : manager_.unitFileState(name);
    } catch (const Error&) {
        return LoginItemStatus::notRegistered;
    }
    if (isMaskedState(state)) {
        return LoginItemStatus::requiresApproval;
    }
    if (state != "enabled") {
        return LoginItemStatus::notRegistered;
    }
    const auto installed = readFile(UserManager::installedUnitDirectory() / name);
    const auto job = installed ? ResolvedJob::fromUnitFile(*installed) : std::nullopt;
    // A unit file without the job's origin predates it: it can only have been written here.
    if (installed && (!job || !job->bundlePath || *job->bundlePath == bundle_.string())) {
        return LoginItemStatus::enabled;
    }
    return LoginItemStatus::notRegistered;
}

ServiceActivity SystemdLoginItems::activity() {
    const std::string name = unitName();
    std::optional<UnitStatus> read = unitStatus_ ? unitStatus_(name) : std::nullopt;
    return (read ? *read : manager_.status(name)).activity();
}

void SystemdLoginItems::start() {
    const std::string name = unitName();
    manager_.systemctl({"reset-failed", "--", name});
    const ChildResult started = manager_.systemctl({"start", "--", name});
    const UnitStatus after = manager_.status(name);
    if (after.conditionFailed) {
        throw programMissing(after.execPath);
    }
    if (started.status != 0 && !after.programRan()) {
        throw systemctlFailure(started);
    }
}

void SystemdLoginItems::registerService() {
    const AgentDefinition definition = ServiceUnit::readDefinition(definitionPath());
    const JobOrigin origin{definitionPath(), bundle_, BundleVersion::buildOf(bundle_)};
    const ServiceUnit unit =
        ServiceUnit::fromDefinition(definition, origin, UnitDefaults::forCurrentUser());
    // The unit's condition would skip the start without an error: say why here instead.
    if (::access(unit.job.program.c_str(), X_OK) != 0) {
        throw programMissing(unit.job.program);
    }
    const std::filesystem::path path = UserManager::installedUnitDirectory() / unit.name;
    const std::optional<std::string> previous = readFile(path);
    // A masked unit refuses `enable`; the user's mask link wins over the file written here.
    writeUnitFile(unit, UserManager::installedUnitDirectory());
    const bool replacesAnother = previous && *previous != unit.text();
    // A job that crashed too often stays failed until this is cleared.
    manager_.systemctl({"reset-failed", "--", unit.name});
    const ChildResult enabled = manager_.systemctl(
        replacesAnother ? std::vector<std::string>{"enable", "--", unit.name}
                        : std::vector<std::string>{"enable", "--now", "--", unit.name});
    if (enabled.status == 0 && !replacesAnother) {
        return;
    }
    if (isMaskedState(manager_.unitFileState(unit.name))) {
        throw systemdError(SystemdErrorCode::unitMasked,
                           "The background service " + unit.name +
                               " is masked for this user, so it cannot be started.");
    }
    manager_.checkedSystemctl({"enable", "--", unit.name});
    // A job still running an earlier version of the unit is started anew.
    const ChildResult started =
        manager_.systemctl({replacesAnother ? "restart" : "start", "--", unit.name});
    // A program that ran but ended at once is registered all the same, as launchd would
    // have it: its unit restarts it as its definition asks.
    if (started.status != 0 && !manager_.status(unit.name).programRan()) {
        throw systemctlFailure(started);
    }
}

void SystemdLoginItems::unregister() {
    const std::string name = unitName();
    // Fails only when no unit file exists at all; the job may still run, so stop it.
    if (manager_.systemctl({"disable", "--now", "--", name}).status != 0) {
        const ChildResult stopped = manager_.systemctl({"stop", "--", name});
        // 5: the unit is not loaded, so there is nothing to stop.
        if (stopped.status != 0 && stopped.status != 5) {
            manager_.checkedSystemctl({"stop", "--", name});
        }
    }
    // A failed job would still count as loaded.
    manager_.systemctl({"reset-failed", "--", name});
    std::error_code error;
    std::filesystem::remove(UserManager::installedUnitDirectory() / name, error);
    if (error) {
        throw posixError(error.value());
    }
}

void SystemdLoginItems::openSettings() {
    try {
        const std::string name = unitName();
        const std::filesystem::path page = helpPageDirectory() / "background-service.html";
        writeFileAtomically(
            page, backgroundServiceHelpPage(name, UserManager::configUnitDirectory() / name));
        openURL_(fileURL(page));
    } catch (const std::exception& error) {
        std::cerr << "Could not show how to allow the background service: " << error.what() << '\n';
    }
}

}  // namespace orvex
