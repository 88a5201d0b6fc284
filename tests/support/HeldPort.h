#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace orvex::testing {

// A free port on 127.0.0.1, bound and listening until the object dies; no connection is ever
// accepted. A port held this way cannot be bound by anyone else, and a port that was held and
// released has nothing listening on it.
class HeldPort {
  public:
    HeldPort() {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (descriptor_ < 0 ||
            ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(descriptor_, 16) != 0 ||
            ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (descriptor_ >= 0) {
                ::close(descriptor_);
            }
            throw std::runtime_error("cannot listen on the loopback address");
        }
        port_ = ntohs(address.sin_port);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    ~HeldPort() { ::close(descriptor_); }

    std::uint16_t port() const { return port_; }
    // The listening socket, for a server that accepts on it.
    int descriptor() const { return descriptor_; }

  private:
    int descriptor_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace orvex::testing
