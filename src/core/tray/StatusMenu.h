#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/ServiceActivity.h"
#include "core/platform/StatusItemContent.h"

namespace orvex {

// What the status icon in the tray shows for the background service, and what each entry of
// its menu does. The application's own menu carries the two service commands as well.
struct StatusMenu {
    // The service as the icon and its menu tell it.
    enum class Phase { running, starting, stopped, failed };

    enum class Command { openWindow, restartService, quit, quitAndStopService };

    // The entries' ids, which the tray sends back with a click.
    enum Entry : int {
        open = 1,
        serviceState = 2,
        restart = 3,
        quitOrvex = 4,
        quitAndStop = 5,
        // The lines between the groups.
        beforeRestart = 10,
        beforeQuit = 11,
    };

    // The titles of the two service commands, the same in the tray and the application menu.
    static constexpr const char* restartTitle = "Restart the background service";
    static constexpr const char* quitAndStopTitle = "Quit and stop the background service";

    // `supervising`: a start or restart of the service is under way; `ready`: the service
    // answered and its page was loaded; `activity`: what the service manager last said of
    // the job, nothing when it has not been asked or could not answer. A run of the
    // application's own start sequence counts as starting whatever the manager says, since it
    // is about to change it.
    static Phase phase(bool supervising, bool ready,
                       const std::optional<ServiceActivity>& activity);

    // "Background service running on port 4790", "... starting…", "... stopped", "... failed".
    static std::string stateText(Phase phase, std::int64_t port);

    // The icon, its tool tip and its menu. `badgeCount` is the count the launcher badge shows;
    // a tray has no badge of its own, so a positive count goes into the tool tip's title.
    static StatusItemContent content(Phase phase, std::int64_t port,
                                     std::optional<long long> badgeCount);

    // What a click on the entry `id` asks for; nothing for the state line and unknown ids.
    static std::optional<Command> commandFor(int id);
};

}  // namespace orvex
