#include "core/config/ServiceConfiguration.h"
#include "core/notifications/BadgeCount.h"
#include "core/notifications/ServicePolls.h"
#include "core/platform/Desktop.h"
#include "core/runtime/Error.h"
#include "core/shared/ReadJSON.h"
#include "core/shared/ServiceListener.h"

namespace orvex {

Task<void> ServicePolls::refreshBadge() {
    if (std::exchange(badgeRequestRunning_, true)) {
        co_return;
    }
    std::optional<long long> count;
    // Another program on the port would show its count as Orvex's: asked as for the alerts.
    if (listener_.isService()) {
        try {
            auto reading =
                readServiceJSON(ports_.session, configuration_.origin(), "api/native/badge");
            const nlohmann::json answer = co_await reading;
            count = BadgeCount::from(answer);
        } catch (const Error&) {
            // A failed poll removes the badge rather than leave an old count standing.
        }
    }
    badgeCount_ = count;
    // Sent when it changes, and now and then for launchers that started since; not every tick.
    if (badgeSignal_.shouldSend(count, ports_.loop.now())) {
        ports_.desktop.setBadgeCount(count);
    }
    badgeRequestRunning_ = false;
}

}  // namespace orvex
