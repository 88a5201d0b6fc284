// What the local service answers, through to what the application does with it: the alerts
// poll's notifications, as the notification server is asked to show them; the badge; the
// alert that answers Check for Updates.
//
// Input: a first line naming the endpoint ("alerts", "badge" or "update"), then the body.

#include <glib.h>

#include "FuzzCheck.h"
#include "core/notifications/AlertsResponse.h"
#include "core/notifications/NotificationContent.h"
#include "core/web/UpdateAnswer.h"
#include "platform/linux/dbus/NotifyArguments.h"
#include "SharedHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using fuzz::check;

namespace {

AppHarness& harness() {
    static AppHarness& h = []() -> AppHarness& {
        AppHarness& shared = fuzz::sharedHarness();
        std::filesystem::create_directories(shared.configuration->stateDirectory());
        std::ofstream(shared.configuration->stateDirectory() / "session-token")
            << "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcde\n";
        return shared;
    }();
    return h;
}

// The fakes keep a record of every call; one input's record is of no use to the next, and a
// record that only grows would have every input checked for leaks.
void forgetEarlierInputs(AppHarness& h) {
    h.session.requests.clear();
    h.session.requestTimes.clear();
    h.notificationCenter.added.clear();
}

void run(AppHarness& h, Task<void> task) {
    auto running = startTask(h.loop, std::move(task));
    h.loop.runUntil([&] { return running->finished; }, 60s);
    check(running->finished && !running->error, "a poll ends on its own and never throws");
}

// The text a notification server shows for a body sent as markup.
std::optional<std::string> shownText(const std::string& markup) {
    std::string shown;
    GMarkupParser parser{};
    parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer out,
                     GError**) { static_cast<std::string*>(out)->append(text, length); };
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, {}, &shown, nullptr);
    const std::string document = "<markup>" + markup + "</markup>";
    const bool parsed = g_markup_parse_context_parse(
                            context, document.data(), static_cast<gssize>(document.size()), nullptr) &&
                        g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    return parsed ? std::optional(shown) : std::nullopt;
}

// A bus string cannot hold NUL: the one change the text may go through on its way.
std::string withoutNul(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    }
    return out;
}

// A markup reader ends lines as XML does: "\r\n" and a lone "\r" read as "\n".
std::string xmlLineEnds(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r') {
            out += text[at];
        } else {
            out += '\n';
            if (at + 1 < text.size() && text[at + 1] == '\n') {
                ++at;
            }
        }
    }
    return out;
}

void checkAlerts(AppHarness& h, const std::string& body) {
    forgetEarlierInputs(h);
    h.session.respond = [body](const HttpRequest&) { return FakeHttpClient::ok(body); };
    run(h, h.app->polls().refreshAlerts());
    // None dropped: every alert of a well-formed answer that makes a notification is posted,
    // in the service's order.
    std::vector<std::string> expected;
    if (const auto parsed = AlertsResponse::parse(HttpResponse{.status = 200, .body = body})) {
        for (const auto& alert : parsed->alerts) {
            if (const auto made = NotificationContent::fromAlert(
                    alert, parsed->webOrigin, h.configuration->origin(), {})) {
                expected.push_back(made->identifier);
            }
        }
    }
    std::vector<std::string> identifiers;
    for (const NotificationRequest& request : h.notificationCenter.added) {
        identifiers.push_back(request.identifier);
    }
    check(identifiers == expected, "every alert that makes a notification is posted, once, in order");
    if (identifiers.empty()) {
        return;
    }
    const auto answer = nlohmann::json::parse(body);
    const auto& alerts = answer.at("alerts");
    for (const NotificationRequest& posted : h.notificationCenter.added) {
        bool fromAnAlert = false;
        for (const auto& alert : alerts) {
            fromAnAlert = fromAnAlert || (alert.value("id", "") == posted.identifier &&
                                          alert.value("title", "") == posted.title &&
                                          alert.value("body", "") == posted.body);
        }
        check(fromAnAlert, "every notification shows an alert's own title and body");
        for (const bool markup : {false, true}) {
            const auto arguments = buildNotifyArguments(posted, 0, "orvex", {.bodyMarkup = markup});
            check(arguments.summary == withoutNul(posted.title),
                  "the summary is the alert's title as sent");
            const auto shown = markup ? shownText(arguments.body) : std::optional(arguments.body);
            const std::string sent = withoutNul(posted.body);
            check(shown == (markup ? xmlLineEnds(sent) : sent),
                  "the server shows the alert's body as sent");
        }
    }
}

void checkBadge(AppHarness& h, const std::string& body) {
    forgetEarlierInputs(h);
    h.session.respond = [body](const HttpRequest&) { return FakeHttpClient::ok(body); };
    run(h, h.app->polls().refreshBadge());
    // The badge as it stands: a count equal to the last one sent need not be sent again.
    if (h.desktop.badges.size() > 1) {
        h.desktop.badges.erase(h.desktop.badges.begin(), h.desktop.badges.end() - 1);
    }
    if (const auto shown = h.desktop.badge()) {
        const auto answer = nlohmann::json::parse(body, nullptr, false);
        check(*shown > 0 && answer.is_object() && answer.contains("count"),
              "only a positive count shows");
        const auto& count = answer["count"];
        check(count.is_number_float() ? count.get<double>() == static_cast<double>(*shown)
                                      : count.is_number_integer() && count.get<long long>() == *shown,
              "the badge shows the count as sent");
    }
}

void checkUpdateAnswer(const std::string& body) {
    const auto result = nlohmann::json::parse(body, nullptr, false);
    const auto answer = UpdateAnswer::from(Outcome<nlohmann::json>(result), "https://example.org/");
    check(!answer.showsAlert || (!answer.title.empty() && !answer.message.empty()),
          "an update alert has a title and a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FirstLine input(fuzz::text(data, size));
    const std::string body(input.rest);
    if (input.line == "alerts") {
        checkAlerts(harness(), body);
    } else if (input.line == "badge") {
        checkBadge(harness(), body);
    } else if (input.line == "update") {
        checkUpdateAnswer(body);
    }
    return 0;
}
