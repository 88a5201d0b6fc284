#include "core/config/ServiceConfiguration.h"
#include "core/notifications/AlertsResponse.h"
#include "core/notifications/NotificationCenterCalls.h"
#include "core/notifications/NotificationContent.h"
#include "core/notifications/NotificationStatus.h"
#include "core/notifications/ServicePolls.h"
#include "core/platform/HttpClient.h"
#include "core/shared/ServiceListener.h"
#include "core/shared/SessionToken.h"

namespace orvex {
namespace {

Completion<HttpResponse> send(HttpClient& session, HttpRequest request) {
    return Completion<HttpResponse>([&session, request = std::move(request)](auto done) mutable {
        session.send(std::move(request), std::move(done));
    });
}

}  // namespace

// Ends the alert poll's request on every way out of the poll.
class ServicePolls::AlertsInFlight {
  public:
    explicit AlertsInFlight(bool& running) : running_(running) {}
    ~AlertsInFlight() { running_ = false; }
    AlertsInFlight(const AlertsInFlight&) = delete;
    AlertsInFlight& operator=(const AlertsInFlight&) = delete;

  private:
    bool& running_;
};

Task<void> ServicePolls::refreshAlerts() {
    if (std::exchange(alertsRequestRunning_, true)) {
        co_return;
    }
    const AlertsInFlight running(alertsRequestRunning_);

    // The token goes to the service alone. Asked at every poll: the port may have changed
    // hands since the last one (the service restarting, another program binding it meanwhile).
    if (!listener_.isService()) {
        co_return;
    }
    // Read afresh every time: the service may have written a new token since the last poll.
    const auto token = readSessionToken(configuration_.stateDirectory());
    if (!token) {
        co_return;
    }
    if (tokenSeen_) {
        tokenSeen_(*token);
    }
    auto request = AlertsResponse::request(configuration_.origin(), observer_, *token);
    if (!request) {
        co_return;
    }

    std::optional<AlertsResponse> response;
    try {
        // Named awaitables: GCC 12 mishandles temporaries inside a co_await expression.
        auto answer = send(ports_.session, std::move(*request));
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

    auto settings = NotificationCenterCalls::authorizationStatus(ports_.notificationCenter);
    const AuthorizationStatus authorization = co_await settings;
    if (!NotificationStatus::allowsPosting(authorization) || !preferences_.read("enabled")) {
        co_return;
    }
    const std::string origin = configuration_.origin();
    for (const nlohmann::json& alert : response->alerts) {
        // Read per alert, so a change made meanwhile applies from the next alert on.
        const NotificationContent::Options options{
            .showMessageText = preferences_.read("showMessageText"),
            .playSound = preferences_.read("playSound"),
        };
        auto notification =
            NotificationContent::fromAlert(alert, response->webOrigin, origin, options);
        if (!notification) {
            continue;
        }
        // One after the other, so they arrive in the service's order; a lost one is not retried.
        auto added =
            NotificationCenterCalls::add(ports_.notificationCenter, std::move(*notification));
        co_await added;
    }
}

}  // namespace orvex
