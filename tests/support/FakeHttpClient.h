#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/HttpClient.h"
#include "core/runtime/EventLoop.h"

namespace orvex::testing {

// An HTTP session that answers from `respond` on the loop, like the real one, or holds each
// request until the test answers it when `respond` is empty.
class FakeHttpClient final : public HttpClient {
  public:
    using Responder = std::function<Outcome<HttpResponse>(const HttpRequest&)>;

    explicit FakeHttpClient(EventLoop& loop) : loop_(loop) {}

    void send(HttpRequest request, std::function<void(Outcome<HttpResponse>)> done) override {
        requests.push_back(request);
        requestTimes.push_back(loop_.now());
        if (!respond) {
            pending.push_back({std::move(request), std::move(done)});
            return;
        }
        auto outcome = respond(request);
        loop_.post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    }

    // Answers the oldest held request, on the loop.
    void answerNext(Outcome<HttpResponse> outcome) {
        auto held = std::move(pending.front());
        pending.erase(pending.begin());
        loop_.post([done = std::move(held.done), outcome = std::move(outcome)] { done(outcome); });
    }

    static Outcome<HttpResponse> ok(std::string body) { return HttpResponse{200, std::move(body)}; }
    static Outcome<HttpResponse> status(int code, std::string body = {}) {
        return HttpResponse{code, std::move(body)};
    }
    static Outcome<HttpResponse> refused() {
        return std::unexpected(
            urlError(UrlError::cannotConnectToHost, "Could not connect to the server."));
    }
    // A service that answers its health check as ready and nothing else.
    static Outcome<HttpResponse> healthyOnly(const HttpRequest& request) {
        return request.url.ends_with("/healthz")
                   ? ok(R"({"app":"emro-durable-app","ready":true})")
                   : refused();
    }

    struct Held {
        HttpRequest request;
        std::function<void(Outcome<HttpResponse>)> done;
    };

    Responder respond;
    std::vector<HttpRequest> requests;
    // When each request was sent, on the loop's clock.
    std::vector<Duration> requestTimes;
    std::vector<Held> pending;

  private:
    EventLoop& loop_;
};

}  // namespace orvex::testing
