#include "core/app/OrvexApplication.h"
#include "core/notifications/BadgeCount.h"
#include "core/platform/Desktop.h"
#include "core/runtime/Spawn.h"

namespace orvex {

Task<void> OrvexApplication::refreshBadge() {
    if (!polls_.beginBadge()) {
        co_return;
    }
    std::optional<long long> count;
    try {
        auto reading = readJSON("api/native/badge");
        const nlohmann::json answer = co_await reading;
        count = BadgeCount::from(answer);
    } catch (const Error&) {
        // A failed poll removes the badge rather than leave an old count standing.
    }
    // Sent when it changes, and now and then for launchers that started since; not every tick.
    if (polls_.shouldSendBadge(count, loop.now())) {
        desktop.setBadgeCount(count);
    }
    polls_.endBadge();
}

void OrvexApplication::badgeTimerFired() {
    // Neither poll waits for the other, nor the tick for either; each has its own guard.
    spawn(loop, refreshBadge());
    spawn(loop, refreshAlerts());
}

}  // namespace orvex
