#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/WebView.h"
#include "core/runtime/Task.h"

namespace orvex {

class EventLoop;
class ServiceConfiguration;
class ServiceListener;
class WindowChrome;

// The service's page proves itself to the service with the session token, which the web view
// holds as a cookie for the service's host: HttpOnly, so the page's scripts never see it, and
// SameSite=Strict, so no other site's page makes the view send it. The service writes a new
// token at every start, so it is handed over again whenever it changes; and only while the
// service is proved to be what listens on its port, so a program that took the port never
// receives a token the service holds.
class PageCredentials {
  public:
    static constexpr std::string_view cookieName = "orvex-session";

    // Each must outlive this object.
    PageCredentials(EventLoop& loop, const ServiceConfiguration& configuration,
                    ServiceListener& listener, WindowChrome& chrome);

    // The cookie that carries `token` to the service.
    static Cookie cookie(std::string token);

    // Hands the token the service last wrote to the web view, if the service is what listens
    // on its port, and answers whether it still is once the view holds the token: the page
    // may be loaded then, with no suspension in between. Never throws; a token the view
    // could not take leaves the page to be refused by the service, which it shows.
    Task<bool> handOver();
    // A token read while the service was proved to be what listens (the alert poll's): handed
    // to the view when it is not the one handed last, which is a new start of the service;
    // answers whether it was.
    bool tokenSeen(const std::string& token);

  private:
    Task<void> give(std::string token);

    EventLoop& loop_;
    const ServiceConfiguration& configuration_;
    ServiceListener& listener_;
    WindowChrome& chrome_;
    // The token last given to the view.
    std::optional<std::string> handed_;
};

}  // namespace orvex
