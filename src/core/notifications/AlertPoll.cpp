#include "core/app/OrvexApplication.h"
#include "core/notifications/AlertsResponse.h"
#include "core/notifications/NotificationCenterCalls.h"
#include "core/notifications/NotificationContent.h"
#include "core/notifications/NotificationStatus.h"
#include "core/platform/HttpClient.h"

namespace orvex {
namespace {

// Ends the alert poll's request on every way out of the poll.
class AlertsInFlight {
  public:
    explicit AlertsInFlight(ServicePolls& polls) : polls_(polls) {}
    ~AlertsInFlight() { polls_.endAlerts(); }
    AlertsInFlight(const AlertsInFlight&) = delete;
    AlertsInFlight& operator=(const AlertsInFlight&) = delete;

  private:
    ServicePolls& polls_;
};

Completion<HttpResponse> send(HttpClient& session, HttpRequest request) {
    return Completion<HttpResponse>([&session, request = std::move(request)](auto done) mutable {
        session.send(std::move(request), std::move(done));
    });
}

}  // namespace

Task<void> OrvexApplication::refreshAlerts() {
    if (!polls_.beginAlerts()) {
        co_return;
    }
    const AlertsInFlight running(polls_);

    // Read afresh every time: the service may have written a new token since the last poll.
    const auto token = AlertsResponse::readToken(configuration.stateDirectory());
    if (!token) {
        co_return;
    }
    auto request = AlertsResponse::request(configuration.origin(), polls_.observer(), *token);
    if (!request) {
        co_return;
    }

    std::optional<AlertsResponse> response;
    try {
        // Named awaitables: GCC 12 mishandles temporaries inside a co_await expression.
        auto answer = send(session, std::move(*request));
        const HttpResponse received = co_await answer;
        response = AlertsResponse::parse(received);
    } catch (const Error&) {
        // Not up yet, or too slow: the next tick asks again.
        co_return;
    }
    // Nothing to post: the notification server need not be asked.
    if (!response || response->alerts.empty()) {
        co_return;
    }

    auto settings = NotificationCenterCalls::authorizationStatus(notificationCenter);
    const AuthorizationStatus authorization = co_await settings;
    if (!NotificationStatus::allowsPosting(authorization) || !notificationPreference("enabled")) {
        co_return;
    }
    const std::string origin = configuration.origin();
    for (const nlohmann::json& alert : response->alerts) {
        // Read per alert, so a change made meanwhile applies from the next alert on.
        const NotificationContent::Options options{
            .showMessageText = notificationPreference("showMessageText"),
            .playSound = notificationPreference("playSound"),
        };
        auto notification =
            NotificationContent::fromAlert(alert, response->webOrigin, origin, options);
        if (!notification) {
            continue;
        }
        // One after the other, so they arrive in the service's order; a lost one is not retried.
        auto added = NotificationCenterCalls::add(notificationCenter, std::move(*notification));
        co_await added;
    }
}

}  // namespace orvex
