#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/diagnostics/DiagnosticsReport.h"

namespace orvex {

// One GET to the local service over loopback that needs no main loop: a blocking exchange
// through libsoup with a deadline, for the diagnostics report, which is also printed when no
// loop runs and gathered on a worker thread. The answer, or why there is none ("Connection
// refused", "no complete answer within 2 s").
Fact<DiagnosticsReport::HttpAnswer> loopbackGet(std::uint16_t port, std::string_view path,
                                                std::chrono::milliseconds timeout);

}  // namespace orvex
