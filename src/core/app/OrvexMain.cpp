/*
 * Turns the command line into one action and its exit status. Help, version, diagnostics and usage
 * errors are answered on the standard streams, and the run action loads the configuration and
 * hands control to the host's windowed application. The two maintenance modes share one pattern:
 * they hand the service manager calls to the loop as off-loop work, wait for a flag, and then
 * report from local variables the work filled in. Failures surface as Error values that become a
 * message and status 1.
 */
#include "core/app/OrvexMain.h"

#include <optional>

#include "core/app/CommandLine.h"
#include "core/config/BundleVersion.h"
#include "core/platform/LoginItemsService.h"
#include "core/runtime/EventLoop.h"
#include "core/service_lifecycle/StartFailures.h"

namespace orvex {

int OrvexMain::main(const std::vector<std::string>& arguments, ApplicationHost& host) {
    const CommandLine commandLine = CommandLine::parse(arguments);
    switch (commandLine.action) {
        case CommandLine::Action::usageError:
            host.writeStandardError("Orvex: " + commandLine.problem + "\n\n" +
                                    std::string(CommandLine::usage()));
            return CommandLine::usageErrorStatus;
        case CommandLine::Action::help:
            host.writeStandardOutput(CommandLine::usage());
            return 0;
        case CommandLine::Action::version:
            return printVersion(host);
        case CommandLine::Action::diagnostics:
            host.writeStandardOutput(host.gatherDiagnostics().text());
            return 0;
        case CommandLine::Action::unregisterService:
            return unregisterService(host);
        case CommandLine::Action::updateService:
            return updateService(host);
        case CommandLine::Action::run:
            break;
    }

    // Only the run action gets here, since the other cases return. The maintenance modes and the
    // version query therefore work even when the configuration cannot be loaded. The optional lets
    // the value be built inside the try block and still be used after it.
    std::optional<ServiceConfiguration> configuration;
    try {
        configuration.emplace(host.loadConfiguration());
    } catch (const Error& error) {
        return fatalStartFailure(error, host);
    }
    return host.runApplication(*configuration, commandLine.addresses);
}

// Succeeds with status 0 even when nothing was registered, so repeating the command does no harm.
// In that case unregister is skipped, both status reads give notRegistered, and the message says
// nothing was removed.
int OrvexMain::unregisterService(ApplicationHost& host) {
    LoginItemsService& service = host.loginItems();
    if (!service.isAvailable()) {
        return fatalStartFailure(noUserManagerError(), host);
    }
    // Off the loop, as the application makes every call of the service manager; nothing else
    // runs here meanwhile, so the whole exchange is one piece of work.
    const std::string unit = std::string(ServiceConfiguration::label) + ".service";
    // The off-loop work writes these locals by reference, so this function must not return before
    // the completion callback has set finished. The results are read only after that wait.
    std::optional<Error> failure;
    bool registered = false;
    LoginItemStatus after = LoginItemStatus::notRegistered;
    bool finished = false;
    host.loop().runOffLoop(
        [&] {
            try {
                // Read before unregistering, because afterwards the status can no longer tell a
                // service just removed from one that was never there.
                registered = service.status() != LoginItemStatus::notRegistered;
                if (registered) {
                    service.unregister();
                }
                // Asked again rather than assumed, so the printed number is what the manager
                // reports after the removal.
                after = service.status();
            } catch (const Error& error) {
                // The error is carried out of the work as a value and reported after the wait, so
                // the alert is not raised from inside the off-loop work.
                failure = error;
            }
        },
        [&] { finished = true; });
    host.waitUntil([&] { return finished; });
    if (failure) {
        return fatalStartFailure(*failure, host);
    }
    host.writeStandardOutput("SMAppService status=" + std::to_string(static_cast<int>(after)) +
                             "\n");
    // The line above is for programs; this one is for the person who asked.
    host.writeStandardError(
        registered ? "Orvex: stopped the background service and removed its systemd user unit " +
                         unit + ".\n"
                   : "Orvex: no background service was registered (no systemd user unit " + unit +
                         "); nothing was removed.\n");
    return 0;
}

// Replaces a running service only if it is enabled and its job is not the current one. Having
// nothing to replace counts as success: those outcomes print their reason and return 0, and only
// an unavailable manager or a caught Error gives 1.
int OrvexMain::updateService(ApplicationHost& host) {
    LoginItemsService& service = host.loginItems();
    // Run by the service manager after a package change, with no one to answer a dialog.
    if (!service.isAvailable()) {
        host.writeStandardError("Orvex: " + noUserManagerError().description() + "\n");
        return 1;
    }
    enum class Outcome { notRegistered, current, stopped, replaced };
    // The starting value doubles as the answer for the first early return below, which leaves
    // without setting an outcome.
    Outcome outcome = Outcome::notRegistered;
    std::optional<Error> failure;
    bool finished = false;
    host.loop().runOffLoop(
        [&] {
            try {
                // Another copy's service, or one the user has not allowed, is not this copy's
                // to replace.
                if (service.status() != LoginItemStatus::enabled) {
                    return;
                }
                const BundledServiceState state = host.loadedJobState();
                // Tested before whether the job is down, so a current job that is not running is
                // reported as current, not as stopped.
                if (state == BundledServiceState::current) {
                    outcome = Outcome::current;
                    return;
                }
                // A service the user stopped stays stopped; its next launch replaces it.
                if (state == BundledServiceState::unloaded || service.activity().isDown()) {
                    outcome = Outcome::stopped;
                    return;
                }
                // What a launch does with a stale job: stop it and register this bundle's
                // agent anew, which writes its unit and starts it.
                service.unregister();
                service.registerService();
                // Set last, so it is reached only if both calls succeeded. If registering throws
                // after the old service was unregistered, the failure is reported instead.
                outcome = Outcome::replaced;
            } catch (const Error& error) {
                failure = error;
            }
        },
        [&] { finished = true; });
    host.waitUntil([&] { return finished; });
    // Must come before the switch: after an Error the outcome still holds its starting value,
    // which would be reported as no registered service.
    if (failure) {
        host.writeStandardError(
            "Orvex: the background service could not be updated: " + failure->description() + "\n");
        return 1;
    }
    const std::string unit = std::string(ServiceConfiguration::label) + ".service";
    switch (outcome) {
        case Outcome::notRegistered:
            host.writeStandardError(
                "Orvex: no background service is registered for this copy "
                "of Orvex; nothing was updated.\n");
            break;
        case Outcome::current:
            host.writeStandardError("Orvex: the background service " + unit +
                                    " already runs this version; nothing was updated.\n");
            break;
        case Outcome::stopped:
            host.writeStandardError("Orvex: the background service " + unit +
                                    " is not running; the next launch of Orvex updates it.\n");
            break;
        case Outcome::replaced:
            host.writeStandardError("Orvex: replaced the background service " + unit +
                                    " of another version with this version's.\n");
            break;
    }
    return 0;
}

int OrvexMain::printVersion(ApplicationHost& host) {
    try {
        host.writeStandardOutput("Orvex " + BundleVersion::read(host.bundle()).text() + "\n");
        return 0;
    } catch (const Error& error) {
        // A question on the command line: the answer goes there, with no dialog.
        host.writeStandardError("Orvex: " + error.description() + "\n");
        return 1;
    }
}

// Writes to standard error before showing the alert, since the alert waits for an answer and the
// text should already be there. The full description goes to the stream and the shorter message to
// the dialog. Returns 1 so that callers can return its result directly as the exit status.
int OrvexMain::fatalStartFailure(const Error& error, ApplicationHost& host) {
    host.writeStandardError("Orvex: " + error.description() + "\n");
    host.showAlertAndWait(AlertRequest{
        .messageText = error.message(),
        .informativeText = {},
        .buttons = {"OK"},
        .style = AlertRequest::Style::warning,
        .presentation = AlertRequest::Presentation::applicationModal,
    });
    return 1;
}

}  // namespace orvex
