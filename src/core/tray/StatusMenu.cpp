#include "core/tray/StatusMenu.h"

namespace orvex {

StatusMenu::Phase StatusMenu::phase(bool supervising, bool ready,
                                    const std::optional<ServiceActivity>& activity) {
    if (supervising) {
        return Phase::starting;
    }
    if (!activity) {
        // Without the manager's word, what the application saw last: an answer, or none.
        return ready ? Phase::running : Phase::stopped;
    }
    switch (activity->state) {
        case ServiceActivity::State::running:
            return Phase::running;
        case ServiceActivity::State::starting:
            return Phase::starting;
        case ServiceActivity::State::stopped:
            return Phase::stopped;
        case ServiceActivity::State::failed:
            return Phase::failed;
    }
    return Phase::stopped;
}

std::string StatusMenu::stateText(Phase phase, std::int64_t port) {
    switch (phase) {
        case Phase::running:
            return "Background service running on port " + std::to_string(port);
        case Phase::starting:
            return "Background service starting…";
        case Phase::stopped:
            return "Background service stopped";
        case Phase::failed:
            return "Background service failed";
    }
    return {};
}

StatusItemContent StatusMenu::content(Phase phase, std::int64_t port,
                                      std::optional<long long> badgeCount) {
    using Status = StatusItemContent::Status;
    StatusItemContent content{
        .title = "Orvex",
        .status = Status::active,
        // The application's own icon while the service runs or comes up; a stopped or failed
        // service shows the theme's sign for it, so the difference is seen without a tool tip.
        .iconName = "com.quorlan.orvex",
        .toolTipTitle = "Orvex",
        .toolTipText = stateText(phase, port),
        .menu = {},
    };
    if (phase == Phase::stopped) {
        content.iconName = "process-stop";
    } else if (phase == Phase::failed) {
        content.iconName = "dialog-error";
        content.status = Status::needsAttention;
    }
    if (badgeCount && *badgeCount > 0) {
        content.toolTipTitle += " (" + std::to_string(*badgeCount) + ")";
    }
    // A restart during a start would cut the start short; the start brings the service up.
    const bool canRestart = phase != Phase::starting;
    content.menu = {
        {.id = open, .label = "Open Orvex", .enabled = true},
        {.id = serviceState, .label = content.toolTipText, .enabled = false},
        {.id = beforeRestart, .label = {}, .enabled = true},
        {.id = restart, .label = restartTitle, .enabled = canRestart},
        {.id = beforeQuit, .label = {}, .enabled = true},
        {.id = quitOrvex, .label = "Quit Orvex", .enabled = true},
        {.id = quitAndStop, .label = quitAndStopTitle, .enabled = true},
    };
    return content;
}

std::optional<StatusMenu::Command> StatusMenu::commandFor(int id) {
    switch (id) {
        case open:
            return Command::openWindow;
        case restart:
            return Command::restartService;
        case quitOrvex:
            return Command::quit;
        case quitAndStop:
            return Command::quitAndStopService;
        default:
            return std::nullopt;
    }
}

}  // namespace orvex
