#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/PortListener.h"

namespace orvex {

class LoginItemsService;
class PortInspector;

// Whether what listens on the service port is the service. The service is whatever this
// user's unit runs, never whatever answers on the port: while the service is stopped or
// restarting, any program, another account's too, may bind the port and answer as it would.
// So a health answer counts, the page is loaded and the session token is sent only while
// every socket listening on the port belongs to this user and is held open by a process of
// the unit's control group (or one below it).
//
// Asked before each such request, so it must stay cheap: a socket once proved stays proved
// while it listens (its inode names it alone), and only a new socket costs the look through
// the processes and a question to the service manager.
class ServiceListener {
  public:
    enum class Verdict {
        // Every socket on the port is this user's and held by a process of the unit.
        service,
        // Nothing listens on the port.
        nothing,
        // Something else listens: another user's socket, or one no process of the unit holds
        // (which is every socket while the unit runs nothing, or when it cannot be asked).
        stranger,
    };

    // `inspector` (null: nothing is ever proved) and `service` must outlive this object.
    ServiceListener(PortInspector* inspector, LoginItemsService& service, std::int64_t port,
                    std::uint32_t user);

    // Looks at the port now. Never throws.
    Verdict check();
    bool isService() { return check() == Verdict::service; }

  private:
    // Whether a process of the control group `unitGroup`, or of one below it, holds `socket`.
    bool heldByUnit(std::uint64_t socket, const std::string& unitGroup);

    PortInspector* const inspector_;
    LoginItemsService& service_;
    const std::int64_t port_;
    const std::uint32_t user_;
    // The sockets proved to be the service's that still listened at the last check.
    std::vector<std::uint64_t> proved_;
};

}  // namespace orvex
