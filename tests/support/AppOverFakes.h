#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/app/OrvexApplication.h"
#include "support/FakePorts.h"

namespace orvex::testing {

// An OrvexApplication over fakes of every port but the event loop and the HTTP session, which
// each test picks: the virtual clock with a fake session, or the GLib loop with libsoup.
template <typename Loop, typename Session>
class AppOverFakes : public FakePorts<Loop, Session> {
  protected:
    void makeApp(ServiceConfiguration configuration, std::function<bool()> portIsAvailable = {}) {
        app = std::make_unique<OrvexApplication>(
            std::move(configuration),
            this->ports("/nonexistent/launchctl", std::move(portIsAvailable)));
    }

    std::unique_ptr<OrvexApplication> app;
};

}  // namespace orvex::testing
