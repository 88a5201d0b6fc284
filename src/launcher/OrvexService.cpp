#include "launcher/OrvexService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/config/ServiceConfiguration.h"
#include "core/runtime/Error.h"
#include "platform/linux/posix/FileDescriptor.h"
#include "platform/linux/posix/PrivateLog.h"
#include "platform/linux/posix/ProcessPaths.h"
#include "platform/linux/posix/UserHome.h"
#include "platform/linux/preferences/FilePreferences.h"

namespace orvex {

namespace {

void setVariable(const std::string& name, const std::string& value) {
    // A name the C library refuses (empty, or holding "=") cannot reach the service in any
    // form; it is skipped like any other variable the runtime could not see.
    ::setenv(name.c_str(), value.c_str(), 1);
}

void report(std::string_view description);

// Sends standard output and error to the service's log. A log that cannot be opened (a
// read-only or full disk, a folder in the way) does not keep the service from running: the
// output stays where the service manager sends it, and the reason goes there first.
void redirectToServiceLog(const std::filesystem::path& serviceLog) {
    std::string reason;
    try {
        createPrivateDirectory(serviceLog.parent_path());
    } catch (const Error& error) {
        reason = error.message();
    }
    // No close-on-exec: the descriptor may itself be 1 or 2 and must survive the exec.
    FileDescriptor log(reason.empty() ? openLogForAppending(serviceLog, false) : -1);
    if (log.get() < 0) {
        if (reason.empty()) {
            reason = posixError(errno).message();
        }
        report("Cannot write the service's log " + serviceLog.string() + ": " + reason +
               "; its output stays here.");
        return;
    }
    if (::dup2(log.get(), STDOUT_FILENO) < 0 || ::dup2(log.get(), STDERR_FILENO) < 0) {
        throw posixError(errno);
    }
    if (log.get() <= STDERR_FILENO) {
        // The log was opened as standard output or error itself: it stays open.
        log.release();
    }
}

[[noreturn]] void launch() {
    const auto bundle = ServiceConfiguration::enclosingBundle(currentExecutablePath());
    Preferences& preferences = userPreferences();
    const ServiceConfiguration configuration(bundle, &preferences, currentUserHome());
    configuration.carryOverLegacyEnvironment(preferences);

    const auto resources = bundle / "Contents/Resources";
    const auto runtime = resources / "node/bin/node";
    const auto serviceDirectory = resources / "service";
    const auto emroDirectory = resources / "emro";
    const auto entryModule = serviceDirectory / "server.mjs";

    ::umask(077);

    redirectToServiceLog(configuration.serviceLog());

    for (const auto& [name, value] : configuration.environment()) {
        setVariable(name, value);
    }
    setVariable("HOME", configuration.home().string());
    setVariable("EMRO_DURABLE_STATE", configuration.stateDirectory().string());
    setVariable("EMRO_DURABLE_SOURCE", emroDirectory.string());
    setVariable("PATH", emroDirectory.string() + "/bin:" + resources.string() +
                            "/node/bin:/usr/bin:/bin:/usr/sbin:/sbin");

    if (::chdir(serviceDirectory.c_str()) != 0) {
        throw posixError(errno);
    }

    std::array<char*, 4> arguments = {::strdup(runtime.c_str()), ::strdup("--conditions=source"),
                                      ::strdup(entryModule.c_str()), nullptr};
    ::execv(runtime.c_str(), arguments.data());
    const int failure = errno;
    for (char* argument : arguments) {
        std::free(argument);
    }
    // Which file is missing is what the user needs to know first.
    throw Error(std::string(domains::posix), failure,
                "Cannot run the bundled runtime " + runtime.string() + ": " +
                    posixError(failure).message());
}

void report(std::string_view description) {
    std::string line = "orvex-service: ";
    line += description;
    line += '\n';
    (void)writeAll(STDERR_FILENO, line);
}

}  // namespace

int OrvexService::main() {
    try {
        launch();
    } catch (const Error& error) {
        report(error.description());
    } catch (const std::exception& error) {
        report(error.what());
    }
    return EXIT_FAILURE;
}

}  // namespace orvex
