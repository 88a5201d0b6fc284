#include "platform/linux/http/SoupHttpClient.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace orvex {

struct SoupHttpClient::Exchange {
    std::shared_ptr<bool> alive;
    SoupMessage* message = nullptr;
    GCancellable* cancellable = nullptr;
    guint deadline = 0;
    bool deadlinePassed = false;
    std::function<void(Outcome<HttpResponse>)> done;

    ~Exchange() {
        if (deadline != 0) {
            g_source_remove(deadline);
        }
        g_clear_object(&message);
        g_clear_object(&cancellable);
    }
};

SoupHttpClient::SoupHttpClient()
    : session_(soup_session_new_with_options("timeout", static_cast<guint>(sessionTimeout.count()),
                                             "idle-timeout",
                                             static_cast<guint>(sessionTimeout.count()), nullptr)),
      alive_(std::make_shared<bool>(true)) {}

SoupHttpClient::~SoupHttpClient() {
    *alive_ = false;
    soup_session_abort(session_);
    g_object_unref(session_);
}

Error SoupHttpClient::urlErrorFor(const GError* error, bool deadlinePassed) {
    const std::string message = error->message != nullptr ? error->message : "";
    if (deadlinePassed || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return urlError(UrlError::timedOut, "The request timed out.");
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return urlError(UrlError::cancelled, "The request was cancelled.");
    }
    if (error->domain == G_RESOLVER_ERROR ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND)) {
        return urlError(UrlError::cannotConnectToHost,
                        "Could not connect to the server: " + message);
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE)) {
        return urlError(UrlError::networkConnectionLost,
                        "The network connection was lost: " + message);
    }
    if (error->domain == SOUP_SESSION_ERROR) {
        return urlError(UrlError::badServerResponse,
                        "The server returned a bad response: " + message);
    }
    return urlError(UrlError::unknown, message);
}

void SoupHttpClient::send(HttpRequest request, std::function<void(Outcome<HttpResponse>)> done) {
    SoupMessage* message = soup_message_new(request.method.c_str(), request.url.c_str());
    if (message == nullptr) {
        done(std::unexpected(urlError(UrlError::badURL, "The URL is not valid: " + request.url)));
        return;
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : request.headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    // Never answered from a cache.
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");

    auto* exchange = new Exchange{alive_, message, g_cancellable_new(), 0, false, std::move(done)};
    // The whole exchange, not only each read, ends at the earlier of the two time-outs.
    const auto limit = std::min<Duration>(request.timeout, sessionTimeout);
    exchange->deadline = g_timeout_add(
        static_cast<guint>(std::chrono::ceil<std::chrono::milliseconds>(limit).count()),
        [](gpointer data) -> gboolean {
            auto* timedOut = static_cast<Exchange*>(data);
            timedOut->deadline = 0;
            timedOut->deadlinePassed = true;
            g_cancellable_cancel(timedOut->cancellable);
            return G_SOURCE_REMOVE;
        },
        exchange);
    soup_session_send_and_read_async(session_, message, G_PRIORITY_DEFAULT, exchange->cancellable,
                                     &SoupHttpClient::finished, exchange);
}

void SoupHttpClient::finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (!*exchange->alive) {
        g_clear_error(&error);
        g_clear_pointer(&body, g_bytes_unref);
        return;
    }
    if (body == nullptr) {
        const Error failure = urlErrorFor(error, exchange->deadlinePassed);
        g_clear_error(&error);
        exchange->done(std::unexpected(failure));
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    HttpResponse response{static_cast<int>(soup_message_get_status(exchange->message)),
                          std::string(bytes != nullptr ? bytes : "", size)};
    g_bytes_unref(body);
    exchange->done(std::move(response));
}

}  // namespace orvex
