#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/app/DiagnosticsReport.h"

namespace orvex {

// One GET to the local service over loopback that needs no main loop: a blocking exchange
// with a deadline, for the diagnostics report, which is also printed when no loop runs.
// The answer, or why there is none ("Connection refused", "no answer within 2 s").
Fact<DiagnosticsReport::HttpAnswer> loopbackGet(std::uint16_t port, std::string_view path,
                                                std::chrono::milliseconds timeout);

// The status and body of an HTTP/1.x response read to the end of the connection; a chunked
// body is decoded, a body with Content-Length cut to it.
Fact<DiagnosticsReport::HttpAnswer> parseHttpResponse(std::string_view response);

}  // namespace orvex
