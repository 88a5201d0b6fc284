#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/HeldPort.h"

namespace orvex::testing {

// A plain HTTP/1.1 server on 127.0.0.1 and a free port, on its own thread, one request per
// connection. It records each request and answers it with a status and a JSON body: from a
// responder, or from the answers set for each target. A request without an answer is accepted
// and never answered; its connection stays open until the server dies.
class LoopbackServer {
  public:
    struct Request {
        std::string line;  // the request line as sent, e.g. "GET /healthz HTTP/1.1"
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
    };
    struct Answer {
        int status = 200;
        std::string body;
    };
    using Responder = std::function<std::optional<Answer>(const Request&)>;

    // Answers what `answer` set for the request's target.
    LoopbackServer() : LoopbackServer([this](const Request& request) { return canned(request); }) {}
    explicit LoopbackServer(Responder responder) : responder_(std::move(responder)) {
        thread_ = std::thread([this] { serve(); });
    }
    // Sends `response` as it stands, whatever the request, then closes the connection.
    struct Raw {
        std::string response;
    };
    explicit LoopbackServer(Raw raw)
        : responder_([](const Request&) {
              return std::optional<Answer>(Answer{200, {}});
          }),
          raw_(std::move(raw.response)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // Wakes the accepting thread: accept fails on a socket that was shut down.
        ::shutdown(listener_.descriptor(), SHUT_RDWR);
        thread_.join();
        for (const int connection : held_) {
            ::close(connection);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }

    void answer(const std::string& target, int status, const std::string& body) {
        const std::lock_guard lock(mutex_);
        answers_[target] = {status, body};
    }

    std::vector<Request> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const auto& request : requests()) {
            lines.push_back(request.line);
        }
        return lines;
    }

  private:
    std::optional<Answer> canned(const Request& request) const {
        const std::lock_guard lock(mutex_);
        const auto found = answers_.find(request.target);
        return found == answers_.end() ? std::nullopt : std::optional(found->second);
    }

    void serve() {
        for (;;) {
            const int connection =
                ::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            if (!handle(connection)) {
                held_.push_back(connection);
                continue;
            }
            ::close(connection);
        }
    }

    // False when the connection is to be held open without an answer.
    bool handle(int connection) {
        std::string received;
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return true;
            }
            received.append(buffer, static_cast<std::size_t>(count));
        }
        const Request request = parse(received);
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const std::optional<Answer> answer = responder_(request);
        if (!answer) {
            return false;
        }
        const std::string response = !raw_.empty()
                                         ? raw_
                                         : "HTTP/1.1 " + std::to_string(answer->status) +
                                               " Answer\r\nContent-Type: application/json\r\n"
                                               "Content-Length: " +
                                               std::to_string(answer->body.size()) +
                                               "\r\nConnection: close\r\n\r\n" + answer->body;
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t count =
                ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    static Request parse(const std::string& received) {
        Request request;
        std::size_t lineEnd = received.find("\r\n");
        request.line = received.substr(0, lineEnd);
        const auto firstSpace = request.line.find(' ');
        const auto secondSpace = request.line.find(' ', firstSpace + 1);
        request.method = request.line.substr(0, firstSpace);
        request.target = request.line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        for (std::size_t start = lineEnd + 2;; start = lineEnd + 2) {
            lineEnd = received.find("\r\n", start);
            if (lineEnd == std::string::npos || lineEnd == start) {
                break;
            }
            const std::string line = received.substr(start, lineEnd - start);
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const auto value = colon == std::string::npos ? std::string::npos
                                                          : line.find_first_not_of(' ', colon + 1);
            request.headers[name] = value == std::string::npos ? "" : line.substr(value);
        }
        return request;
    }

    HeldPort listener_;
    Responder responder_;
    std::string raw_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Request> requests_;
    std::vector<int> held_;  // touched only by the serving thread until it has been joined
};

}  // namespace orvex::testing
