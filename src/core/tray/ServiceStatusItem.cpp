#include "core/tray/ServiceStatusItem.h"

#include <utility>

#include "core/notifications/ServicePolls.h"
#include "core/platform/LoginItemsService.h"
#include "core/platform/StatusItem.h"
#include "core/runtime/Error.h"
#include "core/runtime/OffLoop.h"
#include "core/runtime/Spawn.h"
#include "core/service_lifecycle/ServiceSupervisor.h"
#include "core/tray/StatusMenu.h"

namespace orvex {

ServiceStatusItem::ServiceStatusItem(Ports ports, std::int64_t port,
                                     const ServiceSupervisor& supervisor, const ServicePolls& polls)
    : ports_(ports), port_(port), supervisor_(supervisor), polls_(polls) {}

void ServiceStatusItem::start() {
    if (ports_.item == nullptr) {
        return;
    }
    update();
    timer_ = std::make_unique<RepeatingTimer>(ports_.loop, interval,
                                              [this] { spawn(ports_.loop, refresh()); });
}

void ServiceStatusItem::stop() {
    timer_.reset();
}

void ServiceStatusItem::update() {
    if (ports_.item == nullptr) {
        return;
    }
    const auto phase =
        StatusMenu::phase(supervisor_.isStarting(), supervisor_.isReady(), activity_);
    StatusItemContent content = StatusMenu::content(phase, port_, polls_.badgeCount());
    // A tray redraws and re-reads the menu on every change it hears of: only real ones.
    if (content != shown_) {
        shown_ = content;
        ports_.item->show(content);
    }
}

Task<void> ServiceStatusItem::refresh() {
    if (ports_.item == nullptr) {
        co_return;
    }
    if (!ports_.item->isShown()) {
        // Nobody to ask for: the icon a tray may take next shows what the application knows
        // now (a start that ended meanwhile), not an answer from an earlier tray's time.
        activity_.reset();
        update();
        co_return;
    }
    if (std::exchange(asking_, true)) {
        co_return;
    }
    std::optional<ServiceActivity> activity;
    if (ports_.service.isAvailable()) {
        try {
            // May overlap a call of the start sequence, as the port allows for activity.
            LoginItemsService& service = ports_.service;
            OffLoop<ServiceActivity> reading(ports_.loop,
                                             [&service] { return service.activity(); });
            activity = co_await reading;
        } catch (const Error&) {
            // Not known this time; the start sequence's own state still tells something.
        }
    }
    activity_ = std::move(activity);
    asking_ = false;
    update();
}

}  // namespace orvex
