/*
 * Hands desktop requests on to GIO, the launcher badge and the application's quit call. Opening an
 * address or the settings does not wait for the outcome, and a failure is only logged, so callers
 * are not told. Ending and relaunching both finish in g_application_quit.
 */
#include "platform/linux/gtk/GtkDesktop.h"

#include "platform/linux/gtk/DesktopSettings.h"
#include "platform/linux/gtk/OwnRenderer.h"

namespace orvex {

// The application pointer is kept without taking a reference, so it must stay valid while
// terminate or relaunch can be called.
GtkDesktop::GtkDesktop(GApplication* application, GDBusConnection* bus, std::string desktopId,
                       Relaunch relaunch)
    : application_(application),
      relaunch_(std::move(relaunch)),
      badge_(bus, std::move(desktopId)) {}

void GtkDesktop::openURL(const std::string& url) {
    // Fire and forget: when nothing can open the address, nothing visible happens here.
    g_app_info_launch_default_for_uri_async(
        url.c_str(), userLaunchContext().get(), nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            // No pointer to this object is passed in, so the callback may run after it is gone.
            g_autoptr(GError) error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                g_message("opening an address: %s", error->message);
            }
        },
        nullptr);
}

void GtkDesktop::openNotificationSettings() {
    // GNOME's settings panel when it is installed; other desktops have no common place.
    g_autofree gchar* settings = g_find_program_in_path("gnome-control-center");
    if (settings == nullptr) {
        return;
    }
    const gchar* argv[] = {settings, "notifications", nullptr};
    g_auto(GStrv) environment = userEnvironment();
    g_autoptr(GError) error = nullptr;
    // The program was already looked up in PATH, so no search flag is needed.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), environment, G_SPAWN_DEFAULT,
                       nullptr, nullptr, nullptr, &error)) {
        g_message("opening the notification settings: %s", error->message);
    }
}

void GtkDesktop::setBadgeCount(std::optional<long long> count) {
    badge_.setCount(count);
}

std::optional<std::string> GtkDesktop::titlebarDoubleClickAction() const {
    auto setting = readGnomeDoubleClickSetting();
    return setting ? doubleClickActionFromGnome(*setting) : std::nullopt;
}

void GtkDesktop::terminate() {
    g_application_quit(application_);
}

void GtkDesktop::relaunch(std::vector<std::string> addresses) {
    // The addresses are handed over before quitting, while the main loop still runs.
    relaunch_(std::move(addresses));
    g_application_quit(application_);
}

}  // namespace orvex
