#pragma once

#include <gio/gio.h>

namespace orvex {

// The web engine asks for the accessibility bus's address on the main thread, and waits for
// it, when it starts the page's web process. On a session where nothing has used the
// accessibility bus yet, that question starts it (the session bus activates its launcher),
// which holds the window for tens of milliseconds. Asked here without waiting, early in the
// start, the bus is up by the time the engine asks. Nothing is asked when the address is in
// the environment, where the engine reads it. GTK_A11Y=none does not keep the engine from
// asking, so it does not keep this from asking either.
void startAccessibilityBus(GDBusConnection* bus);

}  // namespace orvex
