#pragma once

#include <string>
#include <string_view>

namespace orvex {

// A proxy set for the whole session (http_proxy and its kin) is for the network: the service
// listens on the loopback address, where no proxy can reach it. The web engine's network
// process takes its proxy settings from the environment it inherits, so the loopback names are
// added to no_proxy before anything starts.

// `exceptions`, a no_proxy list, with localhost, 127.0.0.1 and ::1 added where missing.
std::string withLoopbackExceptions(std::string_view exceptions);

// Sets no_proxy and NO_PROXY to the list either held, with the loopback names. Call before any
// thread starts.
void exceptLoopbackFromProxies();

}  // namespace orvex
