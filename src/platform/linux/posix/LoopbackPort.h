#pragma once

#include <cstdint>

namespace orvex {

// Whether a fresh loopback socket with address reuse can be bound to `port` right now.
bool loopbackPortIsAvailable(std::int64_t port);

}  // namespace orvex
