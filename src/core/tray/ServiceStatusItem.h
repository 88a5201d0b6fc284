#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/platform/ServiceActivity.h"
#include "core/platform/StatusItemContent.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace orvex {

class LoginItemsService;
class ServicePolls;
class ServiceSupervisor;
class StatusItem;

// Keeps the status icon in the tray in step with the background service: every interval,
// while a tray shows the icon, it asks the service manager what the job does (off the loop)
// and shows the phase, the port and the badge's count (see StatusMenu). Without a tray it
// asks nothing and keeps the icon to what the application knows, for a tray that comes.
class ServiceStatusItem {
  public:
    static constexpr auto interval = std::chrono::seconds(2);

    struct Ports {
        EventLoop& loop;
        LoginItemsService& service;
        // Null: the platform has no status icon.
        StatusItem* item;
    };

    // `supervisor` and `polls` are asked for the start sequence's state and the badge's
    // count; they and the ports must outlive this object.
    ServiceStatusItem(Ports ports, std::int64_t port, const ServiceSupervisor& supervisor,
                      const ServicePolls& polls);

    // Shows the icon (the tray takes it when one is there) and keeps it in step from now on.
    void start();
    void stop();
    // Shows what is known now, without asking the manager: the application changed the
    // service itself (a restart began or ended).
    void update();
    // Asks the manager, then shows the answer. Never throws; one question at a time.
    Task<void> refresh();

    // What the icon shows now; nothing before start.
    const std::optional<StatusItemContent>& shown() const { return shown_; }

  private:
    Ports ports_;
    const std::int64_t port_;
    const ServiceSupervisor& supervisor_;
    const ServicePolls& polls_;
    std::optional<ServiceActivity> activity_;
    std::optional<StatusItemContent> shown_;
    std::unique_ptr<RepeatingTimer> timer_;
    bool asking_ = false;
};

}  // namespace orvex
