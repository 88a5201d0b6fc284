#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime/Completion.h"
#include "core/runtime/EventLoop.h"

namespace orvex {

// The main web view.
class WebView {
public:
    virtual ~WebView() = default;

    // The address of the current page, if any.
    virtual std::optional<std::string> url() const = 0;
    // Loads `url` with the protocol's default cache policy.
    virtual void load(const std::string& url, Duration timeout) = 0;
    virtual void reload() = 0;
    // Runs `script` in the main frame without waiting for a result.
    virtual void evaluateJavaScript(const std::string& script) = 0;
    // Runs `body` as the body of an async function in the main frame's page world, with
    // `arguments` (a JSON object) as its named parameters. `done` receives the returned value,
    // or an Error whose message is the exception's message ("Error: boom").
    virtual void callAsyncJavaScript(const std::string& body, const nlohmann::json& arguments,
                                     std::function<void(Outcome<nlohmann::json>)> done) = 0;
};

}  // namespace orvex
