#include "platform/linux/diagnostics/LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/posix/FileDescriptor.h"

namespace orvex {

namespace {

using Clock = std::chrono::steady_clock;

// More than any health answer; a bound on what a wrong program on the port can make us read.
constexpr std::size_t maximumResponse = 1 << 20;

std::string lowercase(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::size_t> number(std::string_view text, int base) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> dechunked(std::string_view body) {
    std::string result;
    for (;;) {
        const auto lineEnd = body.find("\r\n");
        if (lineEnd == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view sizeText = body.substr(0, lineEnd);
        sizeText = trimmed(sizeText.substr(0, sizeText.find(';')));
        const auto size = number(sizeText, 16);
        if (!size) {
            return std::nullopt;
        }
        body.remove_prefix(lineEnd + 2);
        if (*size == 0) {
            return result;
        }
        if (body.size() < *size + 2 || body.substr(*size, 2) != "\r\n") {
            return std::nullopt;
        }
        result += body.substr(0, *size);
        body.remove_prefix(*size + 2);
    }
}

// Waits until `fd` is ready for `events` or the deadline passes; false at the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return true;  // the next call reports the error
        }
    }
}

std::string withinText(std::chrono::milliseconds timeout) {
    return timeout.count() % 1000 == 0 ? std::to_string(timeout.count() / 1000) + " s"
                                       : std::to_string(timeout.count()) + " ms";
}

}  // namespace

Fact<DiagnosticsReport::HttpAnswer> parseHttpResponse(std::string_view response) {
    const auto headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return std::unexpected(response.empty() ? "the connection closed without an answer"
                                                : "the answer ended inside its header");
    }
    std::string_view header = response.substr(0, headerEnd);
    const auto statusLineEnd = header.find("\r\n");
    const std::string_view statusLine = header.substr(0, statusLineEnd);
    header = statusLineEnd == std::string_view::npos ? std::string_view{}
                                                     : header.substr(statusLineEnd + 2);
    const auto firstSpace = statusLine.find(' ');
    const auto status = firstSpace == std::string_view::npos
                            ? std::nullopt
                            : number(statusLine.substr(firstSpace + 1, 3), 10);
    if (!statusLine.starts_with("HTTP/1.") || !status) {
        return std::unexpected("not an HTTP answer");
    }

    bool chunked = false;
    std::optional<std::size_t> contentLength;
    while (!header.empty()) {
        const auto end = header.find("\r\n");
        const std::string_view field = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 2);
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string name = lowercase(trimmed(field.substr(0, colon)));
        const std::string_view value = trimmed(field.substr(colon + 1));
        if (name == "transfer-encoding") {
            chunked = lowercase(value).find("chunked") != std::string::npos;
        } else if (name == "content-length") {
            contentLength = number(value, 10);
        }
    }

    std::string_view body = response.substr(headerEnd + 4);
    DiagnosticsReport::HttpAnswer answer{static_cast<int>(*status), {}};
    if (chunked) {
        auto decoded = dechunked(body);
        if (!decoded) {
            return std::unexpected("the answer's chunked body is cut short or malformed");
        }
        answer.body = std::move(*decoded);
    } else if (contentLength) {
        if (body.size() < *contentLength) {
            return std::unexpected("the answer's body is shorter than its Content-Length");
        }
        answer.body = body.substr(0, *contentLength);
    } else {
        answer.body = body;
    }
    return answer;
}

Fact<DiagnosticsReport::HttpAnswer> loopbackGet(std::uint16_t port, std::string_view path,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto failed = [](int error) {
        return std::unexpected(std::string(std::strerror(error)));
    };
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        return failed(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            return failed(errno);
        }
        if (!waitFor(socket.get(), POLLOUT, deadline)) {
            return std::unexpected("no connection within " + withinText(timeout));
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            return failed(error);
        }
    }

    const std::string request = "GET " + std::string(path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    std::string_view unsent = request;
    while (!unsent.empty()) {
        const ssize_t sent = ::send(socket.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            unsent.remove_prefix(static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(socket.get(), POLLOUT, deadline)) {
                return std::unexpected("the request could not be sent within " +
                                       withinText(timeout));
            }
        } else {
            return failed(errno);
        }
    }

    std::string response;
    char buffer[16384];
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (received > 0) {
            response.append(buffer, static_cast<std::size_t>(received));
            if (response.size() > maximumResponse) {
                return std::unexpected("the answer is larger than 1 MiB");
            }
        } else if (received == 0) {
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(socket.get(), POLLIN, deadline)) {
                // A server that keeps the connection open may still have answered in full.
                auto answer = parseHttpResponse(response);
                if (answer) {
                    return answer;
                }
                return std::unexpected("no complete answer within " + withinText(timeout));
            }
        } else {
            return failed(errno);
        }
    }
    return parseHttpResponse(response);
}

}  // namespace orvex
