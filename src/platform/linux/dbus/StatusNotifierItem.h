#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/StatusItem.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// The status icon as the desktop's tray takes it over the session bus: an
// org.kde.StatusNotifierItem object whose menu is a com.canonical.dbusmenu object, announced
// to the tray's org.kde.StatusNotifierWatcher. Announced while a watcher owns its name, and
// again whenever the name gets a new owner (the tray restarted); without one nothing is
// announced and nothing is said.
class StatusNotifierItem final : public StatusItem {
  public:
    using Clicked = std::function<void(int id)>;
    using Activated = std::function<void()>;

    static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    // `bus` is the session bus; `id` the application's id, which the tray may use to tell
    // items apart. `clicked` receives the id of a menu entry the user clicked, `activated`
    // a click on the icon itself; both run on the main loop after the call has been answered.
    StatusNotifierItem(GDBusConnection* bus, std::string id, Clicked clicked, Activated activated);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void show(const StatusItemContent& content) override;
    bool isShown() const override { return registered_; }

  private:
    struct Registration;

    void ownName();
    void announce();
    void emit(const char* path, const char* interface, const char* signal, GVariant* parameters);
    void itemCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void menuCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* itemProperty(const char* name);
    GVariant* menuProperty(const char* name);
    // Runs the click of entry `id` once the loop is idle.
    void click(int id);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancellable_;
    std::string id_;
    // org.kde.StatusNotifierItem-<pid>-1: the name the tray is given.
    std::string busName_;
    Clicked clicked_;
    Activated activated_;
    guint itemObject_ = 0;
    guint menuObject_ = 0;
    guint ownership_ = 0;
    guint watch_ = 0;
    // False once this object is gone: a click still waiting for the idle loop is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool nameOwned_ = false;
    // The watcher's unique name while one is there.
    std::string watcher_;
    bool registered_ = false;
    std::optional<StatusItemContent> content_;
    std::uint32_t revision_ = 1;
};

}  // namespace orvex
