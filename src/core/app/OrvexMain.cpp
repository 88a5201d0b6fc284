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
        case CommandLine::Action::run:
            break;
    }

    std::optional<ServiceConfiguration> configuration;
    try {
        configuration.emplace(host.loadConfiguration());
    } catch (const Error& error) {
        return fatalStartFailure(error, host);
    }
    return host.runApplication(*configuration, commandLine.addresses);
}

int OrvexMain::unregisterService(ApplicationHost& host) {
    LoginItemsService& service = host.loginItems();
    if (!service.isAvailable()) {
        return fatalStartFailure(noUserManagerError(), host);
    }
    // Off the loop, as the application makes every call of the service manager; nothing else
    // runs here meanwhile, so the whole exchange is one piece of work.
    const std::string unit = std::string(ServiceConfiguration::label) + ".service";
    std::optional<Error> failure;
    bool registered = false;
    LoginItemStatus after = LoginItemStatus::notRegistered;
    bool finished = false;
    host.loop().runOffLoop(
        [&] {
            try {
                registered = service.status() != LoginItemStatus::notRegistered;
                if (registered) {
                    service.unregister();
                }
                after = service.status();
            } catch (const Error& error) {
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
