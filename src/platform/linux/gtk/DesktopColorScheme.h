#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// The colour scheme the user chose for the desktop, carried to GTK and so to the page: WebKit
// answers `prefers-color-scheme` from GTK's "prefer dark" setting, and GTK 4.8 does not read
// the desktop's choice itself. Read from the Settings portal's `org.freedesktop.appearance`
// `color-scheme` and followed through its SettingChanged signal; where no portal answers,
// from GNOME's `org.gnome.desktop.interface color-scheme`; with neither, GTK's own setting
// stands.
class DesktopColorScheme {
  public:
    enum class Preference { none, dark, light };

    // The portal's value: 0 no preference, 1 prefer dark, 2 prefer light; others: none.
    static Preference fromPortal(std::uint32_t value);
    // GNOME's value: "default", "prefer-dark", "prefer-light".
    static Preference fromGnome(std::string_view value);
    // GTK's "prefer dark" for `preference`; `own` is what GTK had before Orvex set anything
    // (the user's settings.ini), which "no preference" leaves in place.
    static bool prefersDark(Preference preference, bool own);

    // Starts following the desktop's choice; `bus` is the session bus.
    explicit DesktopColorScheme(GDBusConnection* bus);
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

  private:
    void apply(Preference preference);
    void followGnome();
    static void portalAnswered(GObject* source, GAsyncResult* result, gpointer self);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GSettings> gnome_;
    guint subscription_ = 0;
    bool own_ = false;
};

}  // namespace orvex
