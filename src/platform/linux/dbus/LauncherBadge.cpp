#include "platform/linux/dbus/LauncherBadge.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/linux/dbus/DbusParameters.h"
#include "platform/linux/dbus/LauncherEntryUpdate.h"

namespace orvex {

struct LauncherBadge::Flush {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

LauncherBadge::LauncherBadge(GDBusConnection* bus, std::string desktopId,
                             std::chrono::milliseconds flushDeadline)
    : bus_(GObjectPtr<GDBusConnection>::retain(bus)),
      desktopId_(std::move(desktopId)),
      flushDeadline_(flushDeadline) {}

LauncherBadge::~LauncherBadge() = default;

void LauncherBadge::setCount(std::optional<long long> count) {
    if (!bus_) {
        return;
    }
    auto update = buildLauncherEntryUpdate(desktopId_, count);
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, update.objectPath.c_str(),
                                       "com.canonical.Unity.LauncherEntry", "Update",
                                       launcherEntryParameters(update), &error)) {
        g_warning("launcher badge: %s", error->message);
        return;
    }
    // The signal is only queued for the connection's worker thread. Wait until it has been
    // written, so that it leaves even when the process ends right after (clearing the badge
    // at quit). It is sent rarely: when the count changes, and now and then.
    //
    // A bus that takes nothing (a stalled peer) would hold a flush for ever, and GDBus's own
    // flush cannot be cancelled: it runs on a thread of its own and is waited for up to the
    // deadline. While one has not finished no other is started; the signals queue behind it.
    if (pending_) {
        const std::lock_guard lock(pending_->mutex);
        if (!pending_->done) {
            return;
        }
    }
    pending_ = std::make_shared<Flush>();
    std::thread([flush = pending_, bus = bus_] {
        g_autoptr(GError) flushError = nullptr;
        if (!g_dbus_connection_flush_sync(bus.get(), nullptr, &flushError)) {
            g_warning("launcher badge: %s", flushError->message);
        }
        const std::lock_guard lock(flush->mutex);
        flush->done = true;
        flush->finished.notify_one();
    }).detach();
    std::unique_lock lock(pending_->mutex);
    pending_->finished.wait_for(lock, flushDeadline_, [this] { return pending_->done; });
}

}  // namespace orvex
