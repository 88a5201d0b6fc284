/*
 * Stands in for the web view by logging calls to the shared trace and keeping their arguments in
 * public fields. Loading, closing and releasing change plain state at once, with no page behind
 * them. Callbacks for closing and for asynchronous scripts are stored until the test invokes them.
 * After a release, scripts are no longer recorded until a load or reload brings the page back.
 */
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/WebView.h"
#include "support/Trace.h"

namespace orvex::testing {

// Records what the core asks of the web view; script calls wait for the test's answer.
class FakeWebView final : public WebView {
  public:
    explicit FakeWebView(Trace& trace) : trace_(trace) {}

    struct Load {
        std::string url;
        Duration timeout;
        // Lets a test compare the whole list of loads, address and timeout together, in one
        // expectation.
        friend bool operator==(const Load&, const Load&) = default;
    };
    struct AsyncCall {
        std::string body;
        nlohmann::json arguments;
        std::function<void(Outcome<nlohmann::json>)> done;
    };

    std::optional<std::string> url() const override { return currentURL; }
    void load(const std::string& address, Duration timeout) override {
        trace_.add("webView.load " + address);
        loads.push_back({address, timeout});
        // The address counts as current at once, but loading stays as the test set it; no method
        // here changes that flag.
        currentURL = address;
        released = false;
    }
    void reload(Duration timeout) override {
        trace_.add("webView.reload");
        // A reload revives a released page just as a load does, but leaves currentURL and loads
        // untouched.
        released = false;
        ++reloads;
        reloadTimeouts.push_back(timeout);
    }
    bool isLoading() const override { return loading; }
    // Answered by the test.
    void askToClose(std::function<void(bool)> answer) override {
        trace_.add("webView.askToClose");
        closeQuestions.push_back(std::move(answer));
    }
    void releasePage() override {
        trace_.add("webView.releasePage");
        released = true;
        // Counts repeated calls too, so a test can tell one release from two; currentURL is kept.
        ++releases;
    }
    bool isReleased() const override { return released; }
    // Taken at once, unless a test holds the answers back.
    void setCookie(const Cookie& cookie, std::function<void(Outcome<void>)> done) override {
        trace_.add("webView.setCookie " + cookie.name + "=" + cookie.value);
        cookies.push_back(cookie);
        if (holdCookies) {
            heldCookieAnswers.push_back(std::move(done));
        } else {
            // The answer arrives before setCookie() returns, so callers must cope with a callback
            // that runs inside the call.
            done({});
        }
    }
    void evaluateJavaScript(const std::string& script) override {
        trace_.add("webView.evaluate");
        // The call is already in the trace by now, but a script sent to a released page does not
        // reach evaluated.
        if (released) {
            return;
        }
        evaluated.push_back(script);
    }
    void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                             std::function<void(Outcome<nlohmann::json>)> done) override {
        trace_.add("webView.callAsync");
        if (released) {
            // A released page answers with an error at once instead of leaving the caller waiting,
            // and asyncCalls gets no entry.
            done(std::unexpected(Error("WebKitJavascriptError", 699, "released")));
            return;
        }
        asyncCalls.push_back({body, arguments, std::move(done)});
    }

    std::optional<std::string> currentURL;
    bool loading = false;
    std::vector<std::function<void(bool)>> closeQuestions;
    bool released = false;
    int releases = 0;
    std::vector<Load> loads;
    int reloads = 0;
    std::vector<Duration> reloadTimeouts;
    std::vector<Cookie> cookies;
    bool holdCookies = false;
    std::vector<std::function<void(Outcome<void>)>> heldCookieAnswers;
    std::vector<std::string> evaluated;
    std::vector<AsyncCall> asyncCalls;

  private:
    Trace& trace_;
};

}  // namespace orvex::testing
