#pragma once

#include "support/AppHarness.h"

namespace orvex::fuzz {

// One application over fakes for the whole run, its window attached and notifications
// allowed: building one per input would cost more than the input itself. Never destroyed, so
// no input sees the teardown of another.
inline testing::AppHarness& sharedHarness() {
    static testing::AppHarness* h = [] {
        auto* made = new testing::AppHarness();
        made->attachWindow();
        made->notificationCenter.authorization = AuthorizationStatus::authorized;
        return made;
    }();
    return *h;
}

}  // namespace orvex::fuzz
