#pragma once

#include <cstdint>

namespace orvex {

// A socket listening on a local TCP port, as the kernel reports it.
struct PortListener {
    // The socket's inode: it names this socket, and no other, for as long as it is open.
    std::uint64_t socket = 0;
    // The user that opened the socket.
    std::uint32_t owner = 0;

    friend bool operator==(const PortListener&, const PortListener&) = default;
};

}  // namespace orvex
