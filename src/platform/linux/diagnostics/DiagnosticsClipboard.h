#pragma once

#include "core/config/ServiceConfiguration.h"

namespace orvex {

// Gathers the diagnostics report for `configuration` on a worker thread and, back on the
// main loop, puts its text on the default display's clipboard. Returns at once.
void copyDiagnosticsToClipboard(const ServiceConfiguration& configuration);

}  // namespace orvex
