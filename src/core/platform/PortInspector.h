#pragma once

#include <cstdint>
#include <optional>

#include "core/platform/PortHolder.h"

namespace orvex {

// Finds who holds a local TCP port.
class PortInspector {
  public:
    virtual ~PortInspector() = default;

    // The holder of a socket listening on `port` (IPv4 or IPv6, any address); nothing when
    // none listens. Never throws: what cannot be read is not seen.
    virtual std::optional<PortHolder> holderOf(std::int64_t port) = 0;
};

}  // namespace orvex
