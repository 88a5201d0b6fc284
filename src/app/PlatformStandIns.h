/*
 * Puts GLib timers, libsoup requests and child processes behind the core's EventLoop, HttpClient
 * and ProcessRunner interfaces. Timers and HTTP replies are delivered as callbacks from the GLib
 * main loop, which this code does not run itself, so they arrive only while something else runs
 * it. Each callback owns a small heap record with what it needs, freed when the callback or its
 * source ends. The process runner is different: it returns the child's result directly and holds
 * up its caller until then.
 */
#pragma once

// Minimal GLib main loop, libsoup session and process runner for the Orvex program, used
// until the shared adapters of src/platform/linux/{glib,http,services} exist.

#include <glib.h>
#include <libsoup/soup.h>

#include <map>
#include <memory>

#include "core/platform/HttpClient.h"
#include "core/platform/ProcessRunner.h"
#include "core/runtime/EventLoop.h"
#include "platform/linux/systemd/ChildProcess.h"

namespace orvex {

// `sources_` maps each timer still waiting to its GLib source. Firing and cancelling both take the
// entry out, so a source is never removed twice.
class StandInEventLoop final : public EventLoop {
  public:
    ~StandInEventLoop() override {
        // Removing a source also runs its destroy function, which deletes the Pending record. No
        // timer can then fire with a pointer to a loop that is gone.
        for (auto& [id, source] : sources_) {
            g_source_remove(source);
        }
    }
    Duration now() const override { return std::chrono::microseconds(g_get_monotonic_time()); }
    TimerId schedule(Duration delay, std::function<void()> work) override {
        TimerId id = ++next_;
        struct Pending {
            StandInEventLoop* loop;
            TimerId id;
            std::function<void()> work;
        };
        // Rounding up keeps a timer from firing early: 1500 microseconds become 2 ms, not 1. A
        // negative delay becomes 0 and fires on a coming turn of the loop, not inside this call.
        auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds < 0 ? 0 : milliseconds),
            +[](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending*>(data);
                // The entry goes before the work runs, so work that cancels its own timer finds
                // nothing and leaves the source being dispatched alone. GLib frees the record
                // after G_SOURCE_REMOVE is returned.
                pending->loop->sources_.erase(pending->id);
                auto run = std::move(pending->work);
                run();
                return G_SOURCE_REMOVE;
            },
            new Pending{this, id, std::move(work)},
            +[](gpointer data) { delete static_cast<Pending*>(data); });
        sources_[id] = source;
        return id;
    }
    void cancel(TimerId id) override {
        // An id that has fired, was cancelled or never existed is ignored.
        auto found = sources_.find(id);
        if (found != sources_.end()) {
            g_source_remove(found->second);
            sources_.erase(found);
        }
    }

  private:
    TimerId next_ = 0;
    std::map<TimerId, guint> sources_;
};

class StandInHttpClient final : public HttpClient {
  public:
    StandInHttpClient()
        : session_(soup_session_new_with_options("timeout", 3, "idle-timeout", 3, nullptr)) {}
    ~StandInHttpClient() override { g_object_unref(session_); }
    StandInHttpClient(const StandInHttpClient&) = delete;
    StandInHttpClient& operator=(const StandInHttpClient&) = delete;

    void send(HttpRequest request, std::function<void(Outcome<HttpResponse>)> done) override {
        // libsoup gives null for a URL it cannot parse. In that case `done` runs before send
        // returns, while otherwise it runs later from the main loop, so callers must cope with
        // both.
        SoupMessage* message = soup_message_new(request.method.c_str(), request.url.c_str());
        if (message == nullptr) {
            done(std::unexpected(urlError(UrlError::badURL, "unsupported URL")));
            return;
        }
        SoupMessageHeaders* headers = soup_message_get_request_headers(message);
        // Replacing instead of appending leaves one value per header name; the last one wins.
        for (const auto& [name, value] : request.headers) {
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        struct Call {
            SoupMessage* message;
            std::function<void(Outcome<HttpResponse>)> done;
        };
        soup_session_send_and_read_async(
            session_, message, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // The unique_ptr takes the record back from the C callback, so both the error path
                // and the success path free it.
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                g_autoptr(GError) error = nullptr;
                GBytes* bytes =
                    soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
                if (bytes == nullptr) {
                    // A refused connection and a time-out keep codes of their own; other failures
                    // are reported as unknown. An HTTP status such as 404 is no failure here and
                    // arrives as a response.
                    UrlError code = UrlError::unknown;
                    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
                        code = UrlError::cannotConnectToHost;
                    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
                        code = UrlError::timedOut;
                    }
                    g_object_unref(call->message);
                    call->done(std::unexpected(urlError(code, error->message)));
                    return;
                }
                gsize size = 0;
                // GLib may return a null pointer for empty data, from which a std::string must not
                // be built; an empty body becomes an empty string.
                const auto* data_ = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                HttpResponse response{
                    .status = static_cast<int>(soup_message_get_status(call->message)),
                    .body = std::string(data_ != nullptr ? data_ : "", size)};
                g_bytes_unref(bytes);
                g_object_unref(call->message);
                call->done(std::move(response));
            },
            new Call{message, std::move(done)});
    }

  private:
    SoupSession* session_;
};

class StandInProcessRunner final : public ProcessRunner {
  public:
    ProcessResult run(const std::filesystem::path& tool,
                      const std::vector<std::string>& arguments) override {
        std::vector<std::string> argv{tool.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildResult result = runChild(argv);
        // The two streams are joined one after the other, so the order in which the tool mixed its
        // output and its errors is lost.
        return ProcessResult{.status = result.status,
                             .output = result.standardOutput + result.standardError};
    }
};

}  // namespace orvex
