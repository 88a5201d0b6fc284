/*
 * Plays the notification service with answers the test sets in advance. Requests are recorded
 * immediately, but their callbacks are posted to the loop, so a test must run the loop before the
 * application sees a result.
 */
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/platform/NotificationCenter.h"
#include "core/runtime/EventLoop.h"
#include "support/Trace.h"

namespace orvex::testing {

// Answers on the loop, like the real notification service.
class FakeNotificationCenter final : public NotificationCenter {
  public:
    FakeNotificationCenter(EventLoop& loop, Trace& trace) : loop_(loop), trace_(trace) {}

    void getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) override {
        ++statusReads;
        // The status is read when the posted task runs, not when it was asked for, so a change
        // made in between is what the caller receives.
        loop_.post([this, done = std::move(done)] { done(authorization); });
    }
    void requestAuthorization(std::function<void()> done) override {
        trace_.add("notifications.requestAuthorization");
        ++authorizationRequests;
        if (authorizationAfterRequest) {
            // Takes effect before the callback is posted, so the callback already finds the new
            // status; when unset, the status stays unchanged.
            authorization = *authorizationAfterRequest;
        }
        loop_.post(std::move(done));
    }
    void add(NotificationRequest request, std::function<void(std::optional<Error>)> done) override {
        trace_.add("notifications.add " + request.identifier);
        // Recorded whatever the outcome, so a request answered with addError is in the list too.
        added.push_back(request);
        if (onAdd) {
            onAdd(request);
        }
        // The error is copied now, so changing addError later does not alter this answer.
        loop_.post([done = std::move(done), error = addError] {
            if (done) {
                done(error);
            }
        });
    }

    bool serverAvailable() const override { return available; }

    AuthorizationStatus authorization = AuthorizationStatus::notDetermined;
    bool available = true;
    std::optional<AuthorizationStatus> authorizationAfterRequest;
    std::optional<Error> addError;
    std::vector<NotificationRequest> added;
    // Runs as each request is added, before its answer.
    std::function<void(const NotificationRequest&)> onAdd;
    int statusReads = 0;
    int authorizationRequests = 0;

  private:
    EventLoop& loop_;
    Trace& trace_;
};

}  // namespace orvex::testing
