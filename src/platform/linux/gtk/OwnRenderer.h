#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// The window shows one web page: the cairo renderer draws it just as well as the GL one and,
// with the web view compositing in software too, uses about 40 % less memory for the whole
// process tree and less CPU while idle. A renderer the user chose still wins. GTK reads the
// choice from the environment, so this runs before GTK starts.
void chooseOwnRenderer();

// Sets an environment variable for Orvex's own use (GTK reads it); the programs Orvex starts
// for the user get the value it had before. Call before any thread starts.
void setForOrvexOnly(const char* name, const std::string& value);

// For the programs Orvex starts for the user (the browser, the settings panel): the
// environment Orvex was started with, without what it set for itself (the renderer it chose
// for its own window, its way around a silent portal).
GObjectPtr<GAppLaunchContext> userLaunchContext();
// The same environment as a list for spawning; free it with g_strfreev.
gchar** userEnvironment();

}  // namespace orvex
