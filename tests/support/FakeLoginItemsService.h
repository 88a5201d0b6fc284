#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/LoginItemsService.h"
#include "support/Trace.h"

namespace orvex::testing {

// The login-items service as a status the test sets, with scripted answers to register and
// unregister. Its calls are held by the loop, not here (ManualLoop::holdOffLoopWork).
class FakeLoginItemsService final : public LoginItemsService {
  public:
    // Where the fake manager runs the job.
    static constexpr std::string_view unitControlGroup =
        "/user.slice/user-1000.slice/user@1000.service/app.slice/com.quorlan.orvex.service.service";

    // The job running, in its control group.
    static ServiceActivity running() {
        ServiceActivity activity;
        activity.controlGroup = std::string(unitControlGroup);
        return activity;
    }

    explicit FakeLoginItemsService(Trace& trace) : trace_(trace) {}

    bool isAvailable() override { return available; }

    LoginItemStatus status() override {
        ++statusReads;
        return currentStatus;
    }

    void registerService() override {
        trace_.add("service.register");
        ++registerCalls;
        if (onRegister) {
            onRegister();
        }
        if (registerError) {
            if (statusAfterFailedRegister) {
                currentStatus = *statusAfterFailedRegister;
            }
            throw *registerError;
        }
        currentStatus = statusAfterRegister;
        // Registration starts the job.
        currentActivity = running();
    }

    void unregister() override {
        trace_.add("service.unregister");
        ++unregisterCalls;
        if (onUnregister) {
            onUnregister();
        }
        if (unregisterError) {
            throw *unregisterError;
        }
        currentStatus = LoginItemStatus::notRegistered;
    }

    ServiceActivity activity() override {
        ++activityReads;
        if (activityError) {
            throw *activityError;
        }
        return currentActivity;
    }

    void start() override {
        trace_.add("service.start");
        ++startCalls;
        if (onStart) {
            onStart();
        }
        if (startError) {
            throw *startError;
        }
        currentActivity = running();
    }

    void openSettings() override {
        trace_.add("service.openSettings");
        ++openSettingsCalls;
    }

    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    LoginItemStatus statusAfterRegister = LoginItemStatus::enabled;
    std::optional<Error> registerError;
    std::optional<LoginItemStatus> statusAfterFailedRegister;
    std::optional<Error> unregisterError;
    // Run at each call, before the outcome: lets a fake launchd follow the registration.
    std::function<void()> onRegister;
    std::function<void()> onUnregister;
    std::function<void()> onStart;

    bool available = true;
    // Running unless a test says otherwise; a successful start() makes it running again.
    ServiceActivity currentActivity = running();
    std::optional<Error> activityError;
    std::optional<Error> startError;

    int statusReads = 0;
    int registerCalls = 0;
    int unregisterCalls = 0;
    int openSettingsCalls = 0;
    int activityReads = 0;
    int startCalls = 0;

  private:
    Trace& trace_;
};

}  // namespace orvex::testing
