#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// Chooses how the window and the web view draw from the machine (see RendererChoice). GTK
// reads its renderer from the environment, so this runs before GTK starts.
void chooseOwnRenderer();
// Whether the web view may composite on the GPU, as chooseOwnRenderer decided.
bool webViewMayUseGpu();
// Whether `directory` holds a GPU render node ("renderD<n>") this user may open for reading
// and writing.
bool hasUsableRenderNode(const std::filesystem::path& directory = "/dev/dri");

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
