#pragma once

#include <webkit/webkit.h>

#include "core/runtime/Error.h"

namespace orvex {

// A failed page load as the core reads it. Loads that ended because something meant them to
// end are the cancelled case, which shows nothing: one superseded by a newer load, and one
// that the navigation policy stopped itself (a main-frame response sent to the browser).
// Every other error keeps WebKit's (or GIO's) own domain and code.
Error loadError(const GError& error);

}  // namespace orvex
