#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace orvex::testing {

// Looks at a port on 127.0.0.1 from outside, as a user of the reference service would.
namespace loopback {

inline sockaddr_in address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether GET /healthz answers 200 as the reference service, ready; waits at most 3 s for
// the answer.
inline bool healthy(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in target = address(port);
    std::string response;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        const std::string request =
            "GET /healthz HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) >= 0) {
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                response.append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    ::close(fd);
    return response.starts_with("HTTP/1.1 200") &&
           response.find("\"app\":\"emro-durable-app\"") != std::string::npos &&
           response.find("\"ready\":true") != std::string::npos;
}

// Whether nothing holds the port: it can be bound.
inline bool portIsFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in target = address(port);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    ::close(fd);
    return free;
}

}  // namespace loopback

}  // namespace orvex::testing
