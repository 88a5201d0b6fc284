/*
 * Copies the service's session token into the web view as a cookie, either awaited through
 * handOver or spawned in the background by tokenSeen. Both paths run through give, which records
 * the token in handed_ so that tokenSeen can skip repeats.
 */
#include "core/web/PageCredentials.h"

#include <utility>

#include "core/config/ServiceConfiguration.h"
#include "core/runtime/Completion.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Spawn.h"
#include "core/shared/ServiceListener.h"
#include "core/shared/SessionToken.h"
#include "core/window/WindowChrome.h"

namespace orvex {

PageCredentials::PageCredentials(EventLoop& loop, const ServiceConfiguration& configuration,
                                 ServiceListener& listener, WindowChrome& chrome)
    : loop_(loop), configuration_(configuration), listener_(listener), chrome_(chrome) {}

Cookie PageCredentials::cookie(std::string token) {
    // The service listens on the loopback address alone, and its origin names it by address.
    return Cookie{.name = std::string(cookieName), .value = std::move(token), .host = "127.0.0.1"};
}

Task<bool> PageCredentials::handOver() {
    if (!listener_.isService()) {
        co_return false;
    }
    if (const auto token = readSessionToken(configuration_.stateDirectory())) {
        auto giving = give(*token);
        co_await giving;
    }
    // Asked again because the listener may have changed while the cookie was being set; without a
    // token the answer rests on this alone.
    co_return listener_.isService();
}

bool PageCredentials::tokenSeen(const std::string& token) {
    // An empty handed_ equals no token, so the first token, or one whose handover failed, goes
    // through.
    if (token == handed_) {
        return false;
    }
    spawn(loop_, give(token));
    return true;
}

Task<void> PageCredentials::give(std::string token) {
    WebView* view = chrome_.webView();
    if (view == nullptr) {
        co_return;
    }
    // Set before suspending, so the same token seen meanwhile starts no second handover, and
    // before the move below empties `token`.
    handed_ = token;
    try {
        Completion<void> setting([view, cookie = cookie(std::move(token))](auto done) {
            view->setCookie(cookie, std::move(done));
        });
        co_await setting;
    } catch (const Error&) {
        // Asked again with the next token or the next load.
        handed_.reset();
    }
}

}  // namespace orvex
