/*
 * Carries out the commands of the status icon and its menu. A menu id is mapped to a command,
 * which opens the window, quits, or spawns a coroutine on the event loop to restart or stop the
 * service. The coroutines wait for the supervisor and then bring the status icon up to date or end
 * the application.
 */
#include <optional>

#include "core/app/OrvexApplication.h"
#include "core/platform/Desktop.h"
#include "core/platform/Dialogs.h"
#include "core/runtime/Spawn.h"
#include "core/tray/StatusMenu.h"

namespace orvex {
namespace {

// The references stay valid because both objects are members of the application, which must
// outlive its tasks. The refresh comes after the restart has finished, so the icon shows the state
// it led to.
Task<void> restartThenShow(ServiceSupervisor& supervisor, ServiceStatusItem& statusItem) {
    auto restarting = supervisor.restartService();
    co_await restarting;
    auto asking = statusItem.refresh();
    co_await asking;
}

}  // namespace

void OrvexApplication::restartService() {
    spawn(loop, restartThenShow(supervisor_, statusItem_));
    // Runs after the restart's first steps (the loop keeps the order): the icon says it has
    // begun before the manager is asked again.
    loop.post([this] { statusItem_.update(); });
}

void OrvexApplication::quitAndStopService() {
    // The application is passed as a parameter, not captured: the coroutine keeps its parameters,
    // while captures would vanish with the temporary lambda at the first suspension.
    spawn(loop, [](OrvexApplication& application) -> Task<void> {
        std::optional<Error> failure;
        try {
            auto stopping = application.supervisor_.stopService();
            co_await stopping;
        } catch (const Error& error) {
            failure = error;
        }
        // Quitting waits for a successful stop. After a failure the application stays open, so the
        // icon is updated and the alert shown.
        if (!failure) {
            application.desktop.terminate();
            co_return;
        }
        application.launcherLog.log(failure->description());
        application.statusItem_.update();
        application.dialogs.showAlert(
            AlertRequest{
                .messageText = "The background service could not be stopped",
                .informativeText = failure->message(),
                .buttons = {"OK"},
                .style = AlertRequest::Style::warning,
                .presentation = AlertRequest::Presentation::sheet,
            },
            {});
    }(*this));
}

void OrvexApplication::statusMenuItemClicked(int id) {
    const auto command = StatusMenu::commandFor(id);
    // An id that matches no command is ignored.
    if (!command) {
        return;
    }
    switch (*command) {
        case StatusMenu::Command::openWindow:
            statusItemActivated();
            return;
        case StatusMenu::Command::restartService:
            restartService();
            return;
        case StatusMenu::Command::quit:
            desktop.terminate();
            return;
        case StatusMenu::Command::quitAndStopService:
            quitAndStopService();
            return;
    }
}

void OrvexApplication::statusItemActivated() {
    // As the launcher's icon does: the window, and the service when it is not ready.
    page_.reopen();
}

}  // namespace orvex
