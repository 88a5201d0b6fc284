#include "platform/linux/diagnostics/LoopbackHttp.h"

#include <libsoup/soup.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

namespace {

// More than any health answer; a bound on what a wrong program on the port can make us read.
constexpr std::size_t maximumResponse = 1 << 20;

std::string withinText(std::chrono::milliseconds timeout) {
    return timeout.count() % 1000 == 0 ? std::to_string(timeout.count() / 1000) + " s"
                                       : std::to_string(timeout.count()) + " ms";
}

// Cancels `cancellable` when the deadline passes before it is destroyed. The synchronous
// calls block their thread, and a session's own time-out bounds each read, not the exchange.
class Watchdog {
  public:
    Watchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : cancellable_(GObjectPtr<GCancellable>::retain(cancellable)),
          thread_([this, deadline = std::chrono::steady_clock::now() + timeout] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_until(lock, deadline, [this] { return finished_; })) {
                  passed_ = true;
                  g_cancellable_cancel(cancellable_.get());
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    bool passed() {
        const std::lock_guard lock(mutex_);
        return passed_;
    }

  private:
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    bool passed_ = false;
    std::thread thread_;
};

}  // namespace

Fact<DiagnosticsReport::HttpAnswer> loopbackGet(std::uint16_t port, std::string_view path,
                                                std::chrono::milliseconds timeout) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message) {
        return std::unexpected("not a valid address: " + url);
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    soup_message_headers_replace(headers, "Accept", "application/json");
    soup_message_headers_replace(headers, "Connection", "close");

    // A session of its own, made on the calling thread: a session serves the thread it was
    // made on, and the report may be gathered on a worker thread.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
    auto session = GObjectPtr<SoupSession>::adopt(
        soup_session_new_with_options("timeout", static_cast<guint>(seconds), nullptr));
    // The service is on the loopback address, where a proxy set for the session cannot reach.
    soup_session_set_proxy_resolver(session.get(), nullptr);
    // Bodies as sent, so that their length is the declared one.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);

    auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    Watchdog watchdog(cancellable.get(), timeout);
    const auto failure = [&](GError* error) -> Fact<DiagnosticsReport::HttpAnswer> {
        std::string why;
        if (watchdog.passed() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            why = "no complete answer within " + withinText(timeout);
        } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
            // The system's own words, without the address the caller knows.
            why = std::strerror(ECONNREFUSED);
        } else {
            why = error->message != nullptr ? error->message : "no answer";
        }
        g_error_free(error);
        return std::unexpected(why);
    };

    GError* error = nullptr;
    auto body = GObjectPtr<GInputStream>::adopt(
        soup_session_send(session.get(), message.get(), cancellable.get(), &error));
    if (!body) {
        return failure(error);
    }
    // Closing a body that was not read to its end would read the rest first, and wait for
    // it; cancelled, it drops the connection instead.
    const auto abandon = [&] {
        g_cancellable_cancel(cancellable.get());
        g_input_stream_close(body.get(), cancellable.get(), nullptr);
    };
    DiagnosticsReport::HttpAnswer answer{static_cast<int>(soup_message_get_status(message.get())),
                                         {}};
    char buffer[16384];
    for (;;) {
        const gssize read =
            g_input_stream_read(body.get(), buffer, sizeof buffer, cancellable.get(), &error);
        if (read < 0) {
            abandon();
            return failure(error);
        }
        if (read == 0) {
            break;
        }
        answer.body.append(buffer, static_cast<std::size_t>(read));
        if (answer.body.size() > maximumResponse) {
            abandon();
            return std::unexpected("the answer is larger than 1 MiB");
        }
    }
    g_input_stream_close(body.get(), nullptr, nullptr);
    // A connection closed before the declared length counts as an end for libsoup.
    SoupMessageHeaders* received = soup_message_get_response_headers(message.get());
    if (soup_message_headers_get_encoding(received) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(received)) >
            answer.body.size()) {
        return std::unexpected("the answer's body is shorter than its Content-Length");
    }
    return answer;
}

}  // namespace orvex
