// Messages the page posts to the script channels: every message, from any frame, is handled
// without fault, a message of the reply channel is answered exactly once, and only the page's
// own main frame shows a notification or changes the preferences, and only when it asks.
//
// Input: a first line "<channel> <frame>" (frame: "main", "main-other", "main-none" or
// "sub"), then the message body as JSON.

#include "FuzzCheck.h"
#include "SharedHarness.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using fuzz::check;

namespace {

// Nothing when the body is not JSON: the web view hands the core parsed JSON only.
std::optional<ScriptMessage> messageFor(std::string_view header, std::string_view body) {
    ScriptMessage message;
    const std::size_t space = header.find(' ');
    message.channel = std::string(header.substr(0, space));
    const std::string_view frame =
        space == std::string_view::npos ? std::string_view("main") : header.substr(space + 1);
    message.isMainFrame = frame.starts_with("main");
    message.frameURL = frame == "main-other" ? "http://127.0.0.1:4791/"
                       : frame == "main-none" ? ""
                                              : "http://127.0.0.1:4790/";
    message.body = nlohmann::json::parse(body, nullptr, false);
    if (message.body.is_discarded()) {
        return std::nullopt;
    }
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FirstLine input(fuzz::text(data, size));
    const auto message = messageFor(input.line, input.rest);
    if (!message) {
        return 0;
    }
    AppHarness& h = fuzz::sharedHarness();
    h.notificationCenter.added.clear();
    h.preferences.values.clear();

    h.app->didReceiveScriptMessage(*message);
    int replies = 0;
    h.app->didReceiveScriptMessageWithReply(
        *message, [&replies](std::optional<nlohmann::json> result, std::optional<std::string> error) {
            ++replies;
            check(result.has_value() != error.has_value(), "a reply is a result or an error");
        });
    h.loop.runUntil([&replies] { return replies > 0; }, 60s);
    h.loop.runUntilIdle();
    check(replies == 1, "the reply channel answers exactly once");

    // Only the page's own main frame reaches the notifications, and only by asking.
    const bool fromThePage = message->channel == "orvexNotifications" && message->isMainFrame &&
                             message->frameURL == "http://127.0.0.1:4790/";
    const auto action = message->body.is_object() ? message->body.value("action", nlohmann::json())
                                                  : nlohmann::json();
    const bool asksForTest = fromThePage && action == "test";
    check(h.notificationCenter.added.size() == (asksForTest ? 1u : 0u),
          "a notification is shown only when the page's main frame asks for the test one");
    if (!fromThePage || (action != "update" && action != "request")) {
        check(h.preferences.values.empty(), "only the page's main frame changes the preferences");
    }
    return 0;
}
