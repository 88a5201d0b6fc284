/*
 * Gives tests a real HTTP peer whose answers they choose and whose received requests they can
 * inspect. The constructor listens and then starts a thread that accepts connections one after
 * another; each request is parsed, stored under the mutex, passed to the responder and answered
 * before the connection closes. The responder runs on that thread, so state it shares with the
 * test needs its own protection. Destruction shuts the listener down to end the accept loop and
 * joins the thread.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvex::testing {

// A plain HTTP/1.1 server on 127.0.0.1 and a free port, on its own thread: it records each
// request and answers it from `answer` (status and JSON body), one request per connection.
class LoopbackServer {
  public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
    };
    struct Answer {
        int status = 200;
        std::string body;
    };
    using Responder = std::function<Answer(const Request&)>;

    // The port is left at 0, so the kernel picks a free one and `getsockname` writes it back into
    // `address`. Listening starts before the thread does, so clients can connect as soon as the
    // constructor returns.
    explicit LoopbackServer(Responder answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback address");
        }
        port_ = ntohs(address.sin_port);
        // Started in the body, when the mutex and the request list declared after `thread_`
        // already exist.
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // Waits for a request still being handled, since the thread uses this object's members.
        thread_.join();
    }

    // The thread holds `this`, and the listener has a single owner, so a copy could not work.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    // Returns a copy, so the caller can read it without the lock while the thread goes on
    // recording.
    std::vector<Request> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        std::string received;
        char buffer[4096];
        // Reads up to the blank line that ends the headers; a body is not parsed. A client that
        // closes earlier is neither recorded nor answered.
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(connection, buffer, sizeof(buffer), 0);
            if (count <= 0) {
                return;
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
        Request request;
        std::size_t lineEnd = received.find("\r\n");
        const std::string requestLine = received.substr(0, lineEnd);
        const auto firstSpace = requestLine.find(' ');
        const auto secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        // In `GET /api/native/badge HTTP/1.1` the spaces are at 3 and 21, which gives 17
        // characters starting at 4. A query string stays part of the target.
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        for (std::size_t start = lineEnd + 2;; start = lineEnd + 2) {
            lineEnd = received.find("\r\n", start);
            // An empty line, where the next line break sits right at `start`, ends the headers.
            if (lineEnd == std::string::npos || lineEnd == start) {
                break;
            }
            const std::string line = received.substr(start, lineEnd - start);
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) {
                // The cast matters because `tolower` is undefined for negative values other than
                // EOF.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        {
            // Recorded before the answer is sent, so a client that has its response finds its
            // request in `requests()`. The lock ends before the responder runs, which may
            // therefore call `requests()` itself.
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Answer answer = answer_(request);
        const std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                                     " Answer\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " +
                                     std::to_string(answer.body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + answer.body;
        ::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
    }

    Responder answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace orvex::testing
