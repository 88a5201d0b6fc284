#include "platform/linux/systemd/SystemdLoginItems.h"

#include <cstdlib>
#include <iostream>

#include "core/config/PropertyList.h"
#include "platform/linux/systemd/AgentDefinition.h"
#include "platform/linux/systemd/BackgroundServiceHelp.h"
#include "platform/linux/systemd/ServiceUnit.h"
#include "platform/linux/systemd/SystemdError.h"
#include "platform/linux/systemd/UnitSyntax.h"

namespace orvex {

namespace {

bool isMaskedState(std::string_view state) {
    return state == "masked" || state == "masked-runtime";
}

// States in which `disable` has links to remove.
bool hasInstallLinks(std::string_view state) {
    return state == "enabled" || state == "enabled-runtime" || state == "linked" ||
           state == "linked-runtime" || state == "alias";
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    try {
        return readWholeFile(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::filesystem::path helpPageDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "orvex";
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::filesystem::path(cache) / "orvex";
    }
    return std::filesystem::temp_directory_path() / "orvex";
}

}  // namespace

SystemdLoginItems::SystemdLoginItems(std::filesystem::path bundle, std::string plistName,
                                     OpenURL openURL)
    : bundle_(std::move(bundle)), plistName_(std::move(plistName)), openURL_(std::move(openURL)) {
    if (!openURL_) {
        openURL_ = [](const std::string& url) { startDetached({"xdg-open", url}); };
    }
}

std::filesystem::path SystemdLoginItems::definitionPath() const {
    return bundle_ / "Contents/Library/LaunchAgents" / plistName_;
}

std::string SystemdLoginItems::label() const {
    try {
        return AgentDefinition::read(definitionPath()).label;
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

LoginItemStatus SystemdLoginItems::status() {
    std::string name;
    try {
        const AgentDefinition definition = AgentDefinition::read(definitionPath());
        name = unit_syntax::unitNameForLabel(definition.label);
    } catch (const Error&) {
        return LoginItemStatus::notFound;
    }
    std::string state;
    try {
        state = manager_.unitFileState(name);
    } catch (const Error&) {
        return LoginItemStatus::notRegistered;
    }
    if (isMaskedState(state)) {
        return LoginItemStatus::requiresApproval;
    }
    std::error_code ignored;
    if (state == "enabled" &&
        std::filesystem::exists(UserManager::installedUnitDirectory() / name, ignored)) {
        return LoginItemStatus::enabled;
    }
    return LoginItemStatus::notRegistered;
}

void SystemdLoginItems::registerService() {
    const AgentDefinition definition = AgentDefinition::read(definitionPath());
    const JobOrigin origin{definitionPath(), bundle_, JobOrigin::versionOfBundle(bundle_)};
    const ServiceUnit unit =
        ServiceUnit::fromDefinition(definition, origin, UnitDefaults::forCurrentUser());
    const auto maskedError = [&] {
        return systemdError(SystemdErrorCode::unitMasked,
                            "The background service " + unit.name +
                                " is masked for this user, so it cannot be started.");
    };
    if (isMaskedState(manager_.unitFileState(unit.name))) {
        throw maskedError();
    }
    const std::filesystem::path path = UserManager::installedUnitDirectory() / unit.name;
    const std::string text = unit.text();
    const bool changed = readFile(path) != text;
    writeUnitFile(unit, UserManager::installedUnitDirectory());
    // A job that crashed too often stays failed until this is cleared.
    manager_.systemctl({"reset-failed", "--", unit.name});
    try {
        manager_.checkedSystemctl({"enable", "--", unit.name});
        // A job still running an earlier version of the unit is started anew.
        manager_.checkedSystemctl({changed ? "restart" : "start", "--", unit.name});
    } catch (const Error&) {
        if (isMaskedState(manager_.unitFileState(unit.name))) {
            throw maskedError();
        }
        throw;
    }
}

void SystemdLoginItems::unregister(std::function<void(std::optional<Error>)> completion) {
    std::optional<Error> failure;
    try {
        const std::string name = unitName();
        if (manager_.status(name).isLoaded()) {
            manager_.checkedSystemctl({"stop", "--", name});
        }
        if (hasInstallLinks(manager_.unitFileState(name))) {
            manager_.checkedSystemctl({"disable", "--", name});
        }
        manager_.systemctl({"reset-failed", "--", name});
        std::error_code error;
        std::filesystem::remove(UserManager::installedUnitDirectory() / name, error);
        if (error) {
            throw posixError(error.value());
        }
    } catch (const Error& error) {
        failure = error;
    }
    completion(std::move(failure));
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
