#pragma once

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/platform/NotificationCenter.h"
#include "core/platform/NotificationPresentation.h"
#include "core/platform/NotificationResponse.h"
#include "platform/linux/dbus/NotificationRegistry.h"
#include "platform/linux/dbus/NotifyArguments.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// The desktop's notification server (org.freedesktop.Notifications on the session bus).
//
// Requests are sent one at a time, so a request that repeats an identifier always knows the
// server's id of the one it replaces. A click on a notification (ActionInvoked with the
// "default" action) becomes a NotificationResponse for the response handler.
class FreedesktopNotificationCenter final : public NotificationCenter {
  public:
    using ResponseHandler = std::function<void(const NotificationResponse&)>;
    // Asked for each request while the application is in front; nothing while it is not.
    using Presenter =
        std::function<std::optional<NotificationPresentation>(const NotificationRequest&)>;

    // `bus` may be null (no session bus): then nothing is authorized or shown.
    FreedesktopNotificationCenter(GDBusConnection* bus, std::string desktopEntry);
    ~FreedesktopNotificationCenter() override;
    FreedesktopNotificationCenter(const FreedesktopNotificationCenter&) = delete;
    FreedesktopNotificationCenter& operator=(const FreedesktopNotificationCenter&) = delete;

    void setResponseHandler(ResponseHandler handler) { responseHandler_ = std::move(handler); }
    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

    void getAuthorizationStatus(std::function<void(AuthorizationStatus)> done) override;
    void requestAuthorization(std::function<void()> done) override;
    void add(NotificationRequest request, std::function<void(std::optional<Error>)> done) override;
    bool serverAvailable() const override { return serverAnswered_; }

  private:
    struct Pending {
        NotificationRequest request;
        std::function<void(std::optional<Error>)> done;
    };

    // Asks the server what it offers; `done` learns whether it answered.
    void queryServer(std::function<void(bool)> done);
    void sendNext();
    void notified(GVariant* reply, GError* error);
    void signalReceived(const char* sender, const char* signal, GVariant* parameters);
    // Runs `work` on the main loop, after the current callback.
    void later(std::function<void()> work);

    GObjectPtr<GDBusConnection> bus_;
    std::string desktopEntry_;
    GObjectPtr<GCancellable> cancellable_;
    guint actionSubscription_ = 0;
    guint closedSubscription_ = 0;
    guint ownerSubscription_ = 0;
    NotificationRegistry registry_;
    std::optional<NotificationServerTraits> server_;
    // Whether the server answered the last time it was asked; true until then.
    bool serverAnswered_ = true;
    std::deque<Pending> queue_;
    bool sending_ = false;
    ResponseHandler responseHandler_;
    Presenter presenter_;
};

}  // namespace orvex
