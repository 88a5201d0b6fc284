#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Completion.h"
#include "core/runtime/EventLoop.h"

namespace orvex {

// Codes of URL-loading errors (domain "url"), the same numbers the platform's own URL
// loading uses, so a cancelled page load and a cancelled request compare alike.
enum class UrlError : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    badServerResponse = -1011,
};

Error urlError(UrlError code, std::string message);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The request's own time-out; the session's 3-second bound applies as well.
    Duration timeout = std::chrono::seconds(60);
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// The shared HTTP session: ephemeral, no cache, 3-second request and resource time-outs.
class HttpClient {
public:
    // The largest body a response may carry, well above any answer of the local service. A
    // longer one fails the exchange as badServerResponse as soon as it is seen to be longer,
    // without being kept.
    static constexpr std::size_t maximumBodyBytes = std::size_t{4} << 20;

    virtual ~HttpClient() = default;

    // Sends `request`; `done` receives the response or a URL-loading Error, on the loop.
    virtual void send(HttpRequest request, std::function<void(Outcome<HttpResponse>)> done) = 0;
};

}  // namespace orvex
