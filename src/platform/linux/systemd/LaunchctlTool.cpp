#include "platform/linux/systemd/LaunchctlTool.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/config/PropertyList.h"
#include "platform/linux/systemd/JobDescription.h"
#include "platform/linux/systemd/ServiceUnit.h"
#include "platform/linux/systemd/SystemdError.h"
#include "platform/linux/systemd/UnitSyntax.h"

namespace orvex {

namespace {

constexpr int usageStatus = 64;
constexpr int notFoundStatus = 113;
constexpr int unsupportedDomainStatus = 125;
constexpr int disabledStatus = 119;

std::string usage() {
    return "Usage: launchctl print gui/<uid>/<label>\n"
           "       launchctl bootout gui/<uid>/<label>\n"
           "       launchctl bootstrap gui/<uid> <path>\n";
}

ToolOutput failure(int status, std::string message) {
    return ToolOutput{status, {}, std::move(message)};
}

// launchd's closing line for a failed operation: "<what> failed: <errno>: <description>".
std::string failedLine(std::string_view what, int errnum) {
    const char* text = ::strerrordesc_np(errnum);
    return std::string(what) + " failed: " + std::to_string(errnum) + ": " +
           (text != nullptr ? text : "Unknown error") + "\n";
}

struct Target {
    std::string domain;
    std::optional<std::string> label;
};

// "<domain>" or "<domain>/<label>", where the domain is "system" or has two components
// ("gui/<uid>", "user/<uid>", ...).
std::optional<Target> parseTarget(std::string_view text) {
    const auto first = text.find('/');
    const bool single = text.substr(0, first) == "system";
    const auto end = single || first == std::string_view::npos ? first : text.find('/', first + 1);
    if (end == std::string_view::npos) {
        return Target{std::string(text), std::nullopt};
    }
    const std::string_view label = text.substr(end + 1);
    if (label.empty()) {
        return std::nullopt;
    }
    return Target{std::string(text.substr(0, end)), std::string(label)};
}

std::string withoutTrailingNewlines(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string errorLine(const Error& error) {
    return error.message();
}

}  // namespace

LaunchctlTool::LaunchctlTool(uid_t uid) : uid_(uid) {}

std::string LaunchctlTool::domain() const {
    return "gui/" + std::to_string(uid_);
}

ToolOutput LaunchctlTool::run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return failure(usageStatus, usage());
    }
    const std::string& command = arguments[0];
    const bool serviceCommand = command == "print" || command == "bootout";
    if (!(serviceCommand && arguments.size() == 2) &&
        !(command == "bootstrap" && arguments.size() == 3)) {
        return failure(usageStatus, usage());
    }
    const auto target = parseTarget(arguments[1]);
    if (!target || target->label.has_value() != serviceCommand) {
        return failure(usageStatus, usage());
    }
    if (target->domain != domain()) {
        return failure(unsupportedDomainStatus,
                       "Domain \"" + unit_syntax::printableLine(target->domain) +
                           "\" is not supported: only " + domain() + " is.\n");
    }
    try {
        if (command == "print") {
            return print(*target->label);
        }
        if (command == "bootout") {
            return bootout(*target->label);
        }
        return bootstrap(arguments[2]);
    } catch (const Error& error) {
        // The manager could not be asked at all.
        return failure(EIO, errorLine(error) + "\n" + failedLine("Operation", EIO));
    }
}

ToolOutput LaunchctlTool::print(std::string_view label) {
    const auto notFound = [&] {
        return failure(notFoundStatus,
                       "Could not find service \"" + unit_syntax::printableLine(label) +
                           "\" in domain for user gui: " + std::to_string(uid_) + "\n");
    };
    const auto unit = unit_syntax::tryUnitNameForLabel(label);
    if (!unit) {
        return notFound();
    }
    const UnitStatus status = manager_.status(*unit);
    if (!status.isLoaded()) {
        return notFound();
    }
    std::optional<ResolvedJob> job;
    if (!status.fragmentPath.empty()) {
        try {
            job = ResolvedJob::fromUnitFile(readWholeFile(status.fragmentPath));
        } catch (const Error&) {
            // A unit file that cannot be read only leaves the job's origin unknown.
        }
    }
    const JobDescription description =
        JobDescription::of(domain() + "/" + std::string(label), *unit, status, job);
    return ToolOutput{0, description.text(), {}};
}

ToolOutput LaunchctlTool::bootout(std::string_view label) {
    const auto notLoaded = [] { return failure(ESRCH, failedLine("Boot-out", ESRCH)); };
    const auto unit = unit_syntax::tryUnitNameForLabel(label);
    if (!unit) {
        return notLoaded();
    }
    const std::filesystem::path runtimeFile = UserManager::runtimeUnitDirectory() / *unit;
    std::error_code ignored;
    const bool bootstrapped = std::filesystem::exists(runtimeFile, ignored);
    const UnitStatus status = manager_.status(*unit);
    if (!status.isLoaded() && !bootstrapped) {
        return notLoaded();
    }
    const ChildResult stopped = manager_.systemctl({"stop", "--", *unit});
    if (stopped.status != 0) {
        return failure(EIO, withoutTrailingNewlines(stopped.standardError) + "\n" +
                                failedLine("Boot-out", EIO));
    }
    manager_.systemctl({"reset-failed", "--", *unit});
    if (bootstrapped) {
        std::filesystem::remove(runtimeFile, ignored);
    }
    return ToolOutput{};
}

ToolOutput LaunchctlTool::bootstrap(const std::string& definitionArgument) {
    const std::filesystem::path path = std::filesystem::absolute(definitionArgument);
    const std::string shown = unit_syntax::printableLine(path.string());
    ServiceUnit unit;
    try {
        const AgentDefinition definition = ServiceUnit::readDefinition(path);
        unit = ServiceUnit::fromDefinition(definition, JobOrigin::of(path),
                                           UnitDefaults::forCurrentUser());
    } catch (const Error& error) {
        // A file that cannot be read keeps its own error number; anything wrong inside it
        // is an invalid argument.
        const int errnum = error.domain() == "posix" ? static_cast<int>(error.code()) : EINVAL;
        return failure(errnum,
                       shown + ": " + errorLine(error) + "\n" + failedLine("Bootstrap", errnum));
    }
    const UnitStatus before = manager_.status(unit.name);
    if (before.isMasked()) {
        return failure(disabledStatus, shown + ": the job \"" + unit.job.label +
                                           "\" is disabled: its unit " + unit.name +
                                           " is masked.\nBootstrap failed: 119: Service is "
                                           "disabled\n");
    }
    if (before.isLoaded()) {
        return failure(EIO, failedLine("Bootstrap", EIO));
    }
    // The unit's condition would skip the start of a missing program, and systemctl would
    // call that success; a job that cannot run is refused here instead, as launchd refuses it.
    if (::access(unit.job.program.c_str(), X_OK) != 0) {
        return failure(EIO, shown + ": the program " +
                                unit_syntax::printableLine(unit.job.program) +
                                " is missing or not executable.\n" + failedLine("Bootstrap", EIO));
    }
    const std::filesystem::path runtimeDirectory = UserManager::runtimeUnitDirectory();
    const std::filesystem::path file = writeUnitFile(unit, runtimeDirectory);
    // A unit the manager has not seen is read from disk when it is started; one it has read
    // before (another file of the same name) is read again only after a reload.
    if (before.loadState != "not-found") {
        manager_.checkedSystemctl({"daemon-reload"});
    }
    const ChildResult started = manager_.systemctl({"start", "--", unit.name});
    // A program that ran but ended at once is a loaded job all the same, as under launchd.
    if (started.status != 0 && !manager_.status(unit.name).programRan()) {
        // A job whose program could not be started is not left loaded.
        manager_.systemctl({"stop", "--", unit.name});
        manager_.systemctl({"reset-failed", "--", unit.name});
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return failure(EIO, withoutTrailingNewlines(started.standardError) + "\n" +
                                failedLine("Bootstrap", EIO));
    }
    return ToolOutput{};
}

}  // namespace orvex
