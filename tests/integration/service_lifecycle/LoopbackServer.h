/*
 * Serves canned HTTP responses to tests from one background thread, which accepts connections one
 * after another. Tests add responses and read back the request lines while it runs, under a mutex
 * shared with that thread. A request for an unknown path keeps its connection open until the
 * server is destroyed, which lets a client's time-out be tested.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {

// A tiny HTTP/1.1 server on 127.0.0.1 that answers each path with a canned response, or, for a
// path without one, accepts the request and never answers.
class LoopbackServer {
  public:
    // Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
    // socket listens before the thread starts, so clients may connect as soon as the constructor
    // returns.
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback interface");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before `held_` is walked, because serve() changes that list without a
    // lock.
    ~LoopbackServer() {
        stopping_ = true;
        thread_.join();
        for (const int connection : held_) {
            ::close(connection);
        }
        ::close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }

    // May be called while the server runs, and replaces an earlier response for the same path. The
    // path has to match the request's target exactly, including a query string.
    void answer(const std::string& path, int status, const std::string& body) {
        std::lock_guard lock(mutex_);
        responses_[path] =
            "HTTP/1.1 " + std::to_string(status) + " Canned\r\n" +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
    }

    std::vector<std::string> requestLines() {
        std::lock_guard lock(mutex_);
        return requestLines_;
    }

  private:
    void serve() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            // The 50 ms limit lets an idle thread notice `stopping_` soon.
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            // The headers may arrive in several pieces; reading stops at the blank line that ends
            // them.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = ::read(connection, buffer, sizeof buffer);
                if (count <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(count));
            }
            const std::string line = request.substr(0, request.find("\r\n"));
            // For "GET /health HTTP/1.1" the path starts at 4 and the next space is at 11, which
            // leaves the 7 characters "/health".
            const auto pathStart = line.find(' ') + 1;
            const std::string path = line.substr(pathStart, line.find(' ', pathStart) - pathStart);
            std::optional<std::string> response;
            {
                // The response is copied out so that the lock is not held during the write to the
                // socket.
                std::lock_guard lock(mutex_);
                requestLines_.push_back(line);
                if (const auto found = responses_.find(path); found != responses_.end()) {
                    response = found->second;
                }
            }
            if (!response) {
                // Left open, so the client sees neither an answer nor a close, while the thread
                // goes on to the next connection.
                held_.push_back(connection);
                continue;
            }
            const char* data = response->data();
            std::size_t left = response->size();
            while (left > 0) {
                // A write may take only part of the data, so the rest is sent in further rounds.
                const ssize_t written = ::write(connection, data, left);
                if (written <= 0) {
                    break;
                }
                data += written;
                left -= static_cast<std::size_t>(written);
            }
            ::close(connection);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards `responses_` and `requestLines_`.
    std::mutex mutex_;
    std::map<std::string, std::string> responses_;
    std::vector<std::string> requestLines_;
    std::vector<int> held_;
};

}  // namespace orvex::testing
