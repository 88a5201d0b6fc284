#pragma once

#include <filesystem>

#include "core/config/ServiceConfiguration.h"
#include "core/diagnostics/DiagnosticsReport.h"

namespace orvex {

// Reads every fact of the diagnostics report from the running system: versions, the service
// unit and the loaded job, the port, the health check, the notification server and the
// logs. Needs no display and no main loop, and never throws: a fact that cannot be read
// says why. It blocks for up to a few seconds (processes, the session bus and the service,
// each with a time-out), so a program with a running main loop calls it on another thread.
DiagnosticsReport gatherDiagnostics(const Fact<std::filesystem::path>& bundle,
                                    const Fact<ServiceConfiguration>& configuration);

// The same for the bundle around the running program and its configuration.
DiagnosticsReport gatherDiagnostics();

}  // namespace orvex
