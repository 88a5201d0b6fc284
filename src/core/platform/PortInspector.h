#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/PortHolder.h"
#include "core/platform/PortListener.h"

namespace orvex {

// Finds who holds a local TCP port. Never throws: what cannot be read is not seen.
class PortInspector {
  public:
    virtual ~PortInspector() = default;

    // The holder of a socket listening on `port` (IPv4 or IPv6, any address); nothing when
    // none listens.
    virtual std::optional<PortHolder> holderOf(std::int64_t port) = 0;

    // Every socket listening on `port` (IPv4 or IPv6, any address). Cheap: it asks the
    // kernel for the sockets of that port, not the processes.
    virtual std::vector<PortListener> listenersOf(std::int64_t port) = 0;

    // The control groups ("/user.slice/.../app.slice/x.service") of the processes that hold
    // `socket` open, as far as this user may see them. Costly: it looks through every
    // process.
    virtual std::vector<std::string> controlGroupsHolding(std::uint64_t socket) = 0;
};

}  // namespace orvex
