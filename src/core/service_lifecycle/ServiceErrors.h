#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/config/ServiceConfiguration.h"
#include "core/platform/Dialogs.h"
#include "core/shared/LauncherLog.h"

namespace orvex {

class Desktop;
class ServiceJobs;
class ServiceWindow;

// What the user is shown when the service cannot come up: the service error dialog, whose
// Retry runs the start sequence again and whose Quit ends Orvex, and the request to allow the
// background service.
class ServiceErrors {
  public:
    // Each must outlive the errors; `retry` runs the start sequence again.
    ServiceErrors(Dialogs& dialogs, Desktop& desktop, ServiceJobs& jobs,
                  const ServiceConfiguration& configuration, const LauncherLog& launcherLog,
                  ServiceWindow& window, std::function<void()> retry);

    // The service error dialog, with Retry and Quit; returns at once. `details` go under the
    // message (the service's own log, for one that stopped).
    void showServiceError(const std::string& message,
                          std::optional<AlertRequest::Details> details = std::nullopt);
    // Asks the user to allow the background service; either answer ends in the error dialog,
    // whose Retry tries again.
    void showApprovalAlert();
    // The tail of the service's own log, without the session token, for the error dialog.
    AlertRequest::Details serviceLogDetails() const;

  private:
    Dialogs& dialogs;
    Desktop& desktop;
    ServiceJobs& jobs;
    const ServiceConfiguration& configuration;
    const LauncherLog& launcherLog;
    ServiceWindow& window;
    const std::function<void()> retry;
};

}  // namespace orvex
