#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime/Completion.h"
#include "core/runtime/EventLoop.h"

namespace orvex {

// A cookie for the web view's store. Without an expiry it lasts as long as the store's
// process and is never written to disk.
struct Cookie {
    enum class SameSite { strict, lax, none };

    std::string name;
    std::string value;
    // A host-only cookie: sent to this host alone, not to its subdomains.
    std::string host;
    std::string path = "/";
    bool httpOnly = true;
    SameSite sameSite = SameSite::strict;

    friend bool operator==(const Cookie&, const Cookie&) = default;
};

// The main web view.
class WebView {
public:
    virtual ~WebView() = default;

    // The address of the current page, if any.
    virtual std::optional<std::string> url() const = 0;
    // Loads `url` with the protocol's default cache policy.
    virtual void load(const std::string& url, Duration timeout) = 0;
    // Loads the current page again; a load that has not finished within `timeout` fails as a
    // timed-out load of `load` does.
    virtual void reload(Duration timeout) = 0;
    // Whether a load of the main frame is under way.
    virtual bool isLoading() const = 0;
    // Asks the page whether it may be closed: `answer` receives false when the page asks to
    // keep its state (a beforeunload handler would ask the user to stay), which is then kept
    // without asking the user. It may never be called when the page does not answer.
    virtual void askToClose(std::function<void(bool mayClose)> answer) = 0;
    // Ends the page's web process: the view shows nothing and runs nothing. The next load, or
    // reload, which loads the page it showed, starts a new one. url() keeps naming that page.
    // Meanwhile scripts are dropped and an async call fails at once.
    virtual void releasePage() = 0;
    // Whether the page was released and nothing was loaded since.
    virtual bool isReleased() const = 0;
    // Puts `cookie` in the view's store, replacing one of the same name, host and path. `done`
    // runs once the view's later requests carry it.
    virtual void setCookie(const Cookie& cookie, std::function<void(Outcome<void>)> done) = 0;
    // Runs `script` in the main frame without waiting for a result.
    virtual void evaluateJavaScript(const std::string& script) = 0;
    // Runs `body` as the body of an async function in the main frame's page world, with
    // `arguments` (a JSON object) as its named parameters. `done` receives the returned value,
    // or an Error whose message is the exception's message ("Error: boom").
    virtual void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                     std::function<void(Outcome<nlohmann::json>)> done) = 0;
};

}  // namespace orvex
