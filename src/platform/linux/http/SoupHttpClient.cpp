/*
 * Runs each request as a chain of asynchronous calls that pass one Exchange along. send hands it
 * as a raw pointer to the pending call; each completion callback takes it back into a unique_ptr
 * and either starts the next read or lets it go, which removes the timer and closes the body. A
 * timer bounds the whole chain by cancelling whatever call is pending. Once the client is
 * destroyed, callbacks still collect their results but drop them without calling done.
 */
#include "platform/linux/http/SoupHttpClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace orvex {

namespace {

// The body is read in pieces of this size.
constexpr gsize readSize = 64 * 1024;

Error bodyTooLarge() {
    return urlError(UrlError::badServerResponse,
                    "The server returned a bad response: its body is larger than " +
                        std::to_string(HttpClient::maximumBodyBytes >> 20) + " MiB.");
}

}  // namespace

// The state of one request, owned at any time by either the pending call or the callback that is
// running. It shares the alive flag rather than pointing to the client, so the flag can be read
// after the client is gone.
struct SoupHttpClient::Exchange {
    std::shared_ptr<bool> alive;
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GCancellable> cancellable;
    guint deadline = 0;
    bool deadlinePassed = false;
    std::function<void(Outcome<HttpResponse>)> done;
    GObjectPtr<GInputStream> body;
    std::string received;
    bool bodyRead = false;

    ~Exchange() {
        // A timer left running would fire with a pointer to freed memory. Zero means that it has
        // already fired and its id is no longer valid.
        if (deadline != 0) {
            g_source_remove(deadline);
        }
        if (body) {
            // Closing a body that was not read to its end would read the rest first, and
            // wait for it; cancelled, it drops the connection instead.
            if (!bodyRead) {
                g_cancellable_cancel(cancellable.get());
            }
            g_input_stream_close(body.get(), cancellable.get(), nullptr);
        }
    }
};

SoupHttpClient::SoupHttpClient()
    : session_(GObjectPtr<SoupSession>::adopt(soup_session_new_with_options(
          "timeout", static_cast<guint>(sessionTimeout.count()), "idle-timeout",
          static_cast<guint>(sessionTimeout.count()), nullptr))),
      alive_(std::make_shared<bool>(true)) {
    // Every request goes to the service on the loopback address, which no proxy can reach
    // for us: a proxy set for the whole session must not take these requests. Without a
    // resolver, libsoup also never loads the proxy modules, which cost the first request at
    // launch tens of milliseconds.
    soup_session_set_proxy_resolver(session_.get(), nullptr);
}

SoupHttpClient::~SoupHttpClient() {
    *alive_ = false;
    // The flag is cleared first, so callbacks that the abort sets off already find it false.
    soup_session_abort(session_.get());
}

// The deadline works by cancelling, so its error arrives as G_IO_ERROR_CANCELLED. That is why
// deadlinePassed is tested before the cancelled case: otherwise a time-out would be reported as a
// cancellation.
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

// For a URL that libsoup cannot parse, done runs before send returns; otherwise it runs later,
// from a callback.
void SoupHttpClient::send(HttpRequest request, std::function<void(Outcome<HttpResponse>)> done) {
    auto message = GObjectPtr<SoupMessage>::adopt(
        soup_message_new(request.method.c_str(), request.url.c_str()));
    if (!message) {
        done(std::unexpected(urlError(UrlError::badURL, "The URL is not valid: " + request.url)));
        return;
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    // Replacing means that of two headers with the same name the later one stays. Cache-Control is
    // set after this loop, so it overrides the caller's.
    for (const auto& [name, value] : request.headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    // Never answered from a cache.
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");

    auto* exchange = new Exchange;
    exchange->alive = alive_;
    exchange->message = message;
    exchange->cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    exchange->done = std::move(done);
    // The whole exchange, not only each read, ends at the earlier of the two time-outs.
    const auto limit = std::min<Duration>(request.timeout, sessionTimeout);
    // A request time-out of 10 seconds is cut to 3 and gives 3000 ms; one of 1 second gives 1000
    // ms. Fractions round up, so a short positive limit does not become zero.
    exchange->deadline = g_timeout_add(
        static_cast<guint>(std::chrono::ceil<std::chrono::milliseconds>(limit).count()),
        [](gpointer data) -> gboolean {
            auto* timedOut = static_cast<Exchange*>(data);
            // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared to keep the
            // destructor from removing it again. The Exchange is not freed here: the cancelled
            // call still completes, and its callback does that.
            timedOut->deadline = 0;
            timedOut->deadlinePassed = true;
            g_cancellable_cancel(timedOut->cancellable.get());
            return G_SOURCE_REMOVE;
        },
        exchange);
    soup_session_send_async(session_.get(), message.get(), G_PRIORITY_DEFAULT,
                            exchange->cancellable.get(), &SoupHttpClient::sent, exchange);
}

// Takes over both the exchange and the error; the error is converted before it is freed.
void SoupHttpClient::fail(std::unique_ptr<Exchange> exchange, GError* error) {
    const Error failure = urlErrorFor(error, exchange->deadlinePassed);
    g_error_free(error);
    exchange->done(std::unexpected(failure));
}

void SoupHttpClient::sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    GError* error = nullptr;
    exchange->body = GObjectPtr<GInputStream>::adopt(
        soup_session_send_finish(SOUP_SESSION(source), result, &error));
    // The finish call comes before this test so that a body stream, if there is one, belongs to
    // the exchange and is closed with it.
    if (!*exchange->alive) {
        g_clear_error(&error);
        return;
    }
    if (!exchange->body) {
        fail(std::move(exchange), error);
        return;
    }
    // A declared length over the limit fails before any of the body is read.
    SoupMessageHeaders* headers = soup_message_get_response_headers(exchange->message.get());
    // Only a Content-Length can be judged up front; a chunked body is measured piece by piece in
    // read.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) >
            maximumBodyBytes) {
        exchange->done(std::unexpected(bodyTooLarge()));
        return;
    }
    readMore(std::move(exchange));
}

void SoupHttpClient::readMore(std::unique_ptr<Exchange> exchange) {
    // Both pointers are fetched before the call, because arguments are evaluated in no fixed order
    // and release() empties exchange.
    GInputStream* body = exchange->body.get();
    GCancellable* cancellable = exchange->cancellable.get();
    g_input_stream_read_bytes_async(body, readSize, G_PRIORITY_DEFAULT, cancellable,
                                    &SoupHttpClient::read, exchange.release());
}

void SoupHttpClient::read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    GError* error = nullptr;
    GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!*exchange->alive) {
        g_clear_error(&error);
        g_clear_pointer(&piece, g_bytes_unref);
        return;
    }
    if (piece == nullptr) {
        fail(std::move(exchange), error);
        return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(piece, &size));
    // An empty piece marks the end of the body. Any HTTP status, 404 or 500 included, is delivered
    // as a response and not as an error.
    if (size == 0) {
        g_bytes_unref(piece);
        exchange->bodyRead = true;
        HttpResponse response{static_cast<int>(soup_message_get_status(exchange->message.get())),
                              std::move(exchange->received)};
        exchange->done(std::move(response));
        return;
    }
    // Tested before appending, so received never grows past the limit; a body of exactly the limit
    // still passes.
    if (exchange->received.size() + size > maximumBodyBytes) {
        g_bytes_unref(piece);
        exchange->done(std::unexpected(bodyTooLarge()));
        return;
    }
    exchange->received.append(bytes, size);
    g_bytes_unref(piece);
    readMore(std::move(exchange));
}

}  // namespace orvex
