#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orvex {

// GTK reads the desktop's settings from the portal while it opens the display, and waits the
// bus's default time-out (25 s) for an answer. A portal that is installed but cannot start
// (its backend failed: the service stays "activating") never answers, and the window appears
// only after that wait. Asked first with a short time-out, the portal shows whether GTK may
// use it for this run.

// The question asked: one settings read, as GTK's own.
struct PortalSettingsRead {
    static constexpr const char* destination = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";
    static constexpr const char* method = "Read";
    static constexpr const char* settingsNamespace = "org.freedesktop.appearance";
    static constexpr const char* key = "color-scheme";
};

// Whether the portal on `bus` gave no answer within `timeout`. Any answer counts, an error
// too: with no portal installed the bus answers at once that there is none.
bool portalIsSilent(GDBusConnection* bus, std::chrono::milliseconds timeout);

// GDK_DEBUG's value with "no-portals" added to the flags it holds.
std::string withNoPortals(std::string_view gdkDebug);

// From now on, every call this process makes on `bus` to the portal fails at once instead of
// waiting for it, and none starts it: neither a call addressed to it nor a request to start it
// by name (which GTK makes while it starts, and waits 25 s for). Installed once per connection.
void failPortalCallsFast(GDBusConnection* bus);

// The time the portal is given, well under what a start may take in all.
inline constexpr std::chrono::milliseconds portalAnswerTimeout{1000};

}  // namespace orvex
