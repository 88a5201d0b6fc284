#pragma once

#include <functional>
#include <string>

#include "core/notifications/NotificationClick.h"
#include "core/platform/NotificationResponse.h"
#include "core/runtime/Task.h"

namespace orvex {

class Desktop;
class EventLoop;
class ServiceConfiguration;
class WindowChrome;

// What a click on one of Orvex's notifications does: a web address opens on the desktop; a
// page of the local web interface is shown in the window, by the page itself when it takes it,
// or once the service is up when it is not ready yet.
class NotificationClicks {
  public:
    // The platform services the clicks talk to. Each must outlive them.
    struct Ports {
        EventLoop& loop;
        Desktop& desktop;
    };

    // What a click asks of the service.
    class Service {
      public:
        // Whether the service answered and its page was loaded; until a load fails.
        virtual bool isReady() const = 0;
        // Runs the start sequence, which opens `page` instead of the start page once the
        // service is healthy.
        virtual Task<void> startWithPage(std::string page) = 0;

      protected:
        ~Service() = default;
    };

    // `configuration` names the service's origin; it, `chrome` and `service` must outlive the
    // clicks.
    NotificationClicks(Ports ports, const ServiceConfiguration& configuration, WindowChrome& chrome,
                       Service& service);

    // The user info is read now; what to do about it is decided on the loop. `completion` is
    // called once, when the click has been handled.
    void respond(const NotificationResponse& response, std::function<void()> completion);

  private:
    Task<void> respondToClick(NotificationClick click, std::function<void()> completion);

    Ports ports_;
    const ServiceConfiguration& configuration_;
    WindowChrome& chrome_;
    Service& service_;
};

}  // namespace orvex
