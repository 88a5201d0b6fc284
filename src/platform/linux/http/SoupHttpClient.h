#pragma once

#include <libsoup/soup.h>

#include <memory>

#include "core/platform/HttpClient.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// The shared HTTP session on libsoup 3, for the service on the loopback address: ephemeral
// (no cookie jar, no cache, no stored credentials), never through a proxy, and every exchange
// bounded by 3 seconds of inactivity and 3 seconds in all. The body is read piece by piece and
// the exchange fails once it passes maximumBodyBytes. Answers arrive on the thread-default main
// context of the caller.
class SoupHttpClient final : public HttpClient {
  public:
    static constexpr auto sessionTimeout = std::chrono::seconds(3);

    SoupHttpClient();
    ~SoupHttpClient() override;
    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;

    void send(HttpRequest request, std::function<void(Outcome<HttpResponse>)> done) override;

    // A GLib error of a failed exchange as the URL-loading error it stands for.
    static Error urlErrorFor(const GError* error, bool deadlinePassed);

  private:
    struct Exchange;
    static void sent(GObject* source, GAsyncResult* result, gpointer data);
    static void readMore(std::unique_ptr<Exchange> exchange);
    static void read(GObject* source, GAsyncResult* result, gpointer data);
    static void fail(std::unique_ptr<Exchange> exchange, GError* error);

    GObjectPtr<SoupSession> session_;
    // Cleared on destruction, so answers that arrive later are dropped.
    std::shared_ptr<bool> alive_;
};

}  // namespace orvex
