#pragma once

#include <string>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace orvex {

// What the start sequence and the service's error dialogs ask of the window and the polls.
class ServiceWindow {
  public:
    // The spinner over the web view.
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    // Gives the web view the session token of the service that listens on its port and
    // answers whether the service still listens there; false when it is not the service.
    virtual Task<bool> handOverCredentials() = 0;
    // Loads the service's page into the web view.
    virtual void loadPage(const std::string& url, Duration timeout) = 0;
    virtual void showWindow() = 0;
    // The service is ready: one round of the polls at once.
    virtual Task<void> pollNow() = 0;

  protected:
    ~ServiceWindow() = default;
};

}  // namespace orvex
