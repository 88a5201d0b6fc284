#pragma once

#include <optional>

#include "core/platform/NotificationCenter.h"
#include "core/runtime/Completion.h"

namespace orvex {

// The notification center's callback answers as awaitables, for the bridge and the polls.
struct NotificationCenterCalls {
    static Completion<AuthorizationStatus> authorizationStatus(NotificationCenter& center) {
        return Completion<AuthorizationStatus>([&center](auto done) {
            center.getAuthorizationStatus([done](AuthorizationStatus status) { done(status); });
        });
    }

    static Completion<void> requestAuthorization(NotificationCenter& center) {
        return Completion<void>([&center](auto done) {
            center.requestAuthorization([done] { done(Outcome<void>()); });
        });
    }

    // Resumes with the failure to add, if any; it never throws.
    static Completion<std::optional<Error>> add(NotificationCenter& center,
                                                NotificationRequest request) {
        return Completion<std::optional<Error>>(
            [&center, request = std::move(request)](auto done) mutable {
                center.add(std::move(request),
                           [done](std::optional<Error> failure) { done(std::move(failure)); });
            });
    }
};

}  // namespace orvex
