#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/ServiceActivity.h"
#include "core/runtime/Error.h"

namespace orvex {

// Orvex's own errors for a service that cannot come up, beside the codes of the start
// sequence (3, 8) and of stopping and replacing services (4, 5, 7, 9, 10, 11).
namespace startFailures {
inline constexpr std::int64_t noUserManagerCode = 12;
inline constexpr std::int64_t serviceStoppedCode = 13;
}  // namespace startFailures

// No service manager runs for this user: what it means and what usually fixes it.
Error noUserManagerError();

// The service's job stopped while Orvex waited for it: how its program ended and, when the
// port it needs is held by another program, by whom (`portHolder`, as a phrase).
Error serviceStoppedError(const ServiceActivity& activity, std::int64_t port,
                          const std::optional<std::string>& portHolder);

}  // namespace orvex
