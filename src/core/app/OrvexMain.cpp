#include "core/app/OrvexMain.h"

#include <algorithm>
#include <optional>

#include "core/platform/LoginItemsService.h"
#include "core/service_lifecycle/StartFailures.h"

namespace orvex {

int OrvexMain::main(const std::vector<std::string>& arguments, ApplicationHost& host) {
    if (std::ranges::find(arguments, "--unregister-service") != arguments.end()) {
        LoginItemsService& service = host.loginItems();
        if (!service.isAvailable()) {
            return fatalStartFailure(noUserManagerError(), host);
        }
        if (service.status() != LoginItemStatus::notRegistered) {
            std::optional<Error> failure;
            bool finished = false;
            service.unregister([&](std::optional<Error> error) {
                failure = std::move(error);
                finished = true;
            });
            host.waitUntil([&] { return finished; });
            if (failure) {
                return fatalStartFailure(*failure, host);
            }
        }
        host.writeStandardOutput(
            "SMAppService status=" + std::to_string(static_cast<int>(service.status())) + "\n");
        return 0;
    }

    std::optional<ServiceConfiguration> configuration;
    try {
        configuration.emplace(host.loadConfiguration());
    } catch (const Error& error) {
        return fatalStartFailure(error, host);
    }
    return host.runApplication(*configuration);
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
