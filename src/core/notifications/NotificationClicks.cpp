/*
 * Carries out the decision made for a notification click and reports its completion. The response
 * is reduced to a click at once, and a spawned task then opens the browser, hands the page to the
 * loaded web view, or starts the service with that page.
 */
#include "core/notifications/NotificationClicks.h"

#include <chrono>
#include <utility>

#include "core/config/ServiceConfiguration.h"
#include "core/platform/Desktop.h"
#include "core/platform/WebView.h"
#include "core/runtime/Spawn.h"
#include "core/window/WindowChrome.h"

namespace orvex {
namespace {

constexpr auto loadTimeout = std::chrono::seconds(60);

// Calls the completion once, when the response has been handled or the task ends otherwise.
class CompletionOnce {
  public:
    explicit CompletionOnce(std::function<void()> completion)
        : completion_(std::move(completion)) {}
    ~CompletionOnce() { call(); }
    CompletionOnce(const CompletionOnce&) = delete;
    CompletionOnce& operator=(const CompletionOnce&) = delete;

    void call() {
        // The member is emptied before the call, so the destructor that follows an explicit call()
        // finds nothing left to run; an empty function is skipped too.
        if (auto completion = std::exchange(completion_, nullptr)) {
            completion();
        }
    }

  private:
    std::function<void()> completion_;
};

}  // namespace

NotificationClicks::NotificationClicks(Ports ports, const ServiceConfiguration& configuration,
                                       WindowChrome& chrome, Service& service)
    : ports_(ports), configuration_(configuration), chrome_(chrome), service_(service) {}

void NotificationClicks::respond(const NotificationResponse& response,
                                 std::function<void()> completion) {
    // decide() runs before the task is spawned, and the task takes the click by value, so it keeps
    // no reference to `response`.
    spawn(ports_.loop, respondToClick(NotificationClick::decide(response, configuration_.origin()),
                                      std::move(completion)));
}

Task<void> NotificationClicks::respondToClick(NotificationClick click,
                                              std::function<void()> completion) {
    // Held in the coroutine's frame, so leaving by an exception from any step below still runs the
    // completion.
    CompletionOnce done(std::move(completion));
    switch (click.destination) {
        case NotificationClick::Destination::none:
            break;
        case NotificationClick::Destination::webPage:
            ports_.desktop.openURL(click.url);
            break;
        case NotificationClick::Destination::localPage:
            chrome_.show();
            // When ready, the script is started but not awaited: the completion may run before the
            // page has answered. The callback therefore carries its own copy of the URL.
            if (service_.isReady()) {
                // The page may show the page itself; it cancels the event when it does.
                chrome_.webView()->callAsyncJavaScript(
                    std::string(NotificationClick::navigateScript), {{"path", click.url}},
                    [this, url = click.url](Outcome<nlohmann::json> taken) {
                        // Only a boolean true counts as taken. A failed script, another type or
                        // false falls through to a full load; the type is tested first because
                        // get<bool>() throws on a non-boolean.
                        if (taken && taken->is_boolean() && taken->get<bool>()) {
                            return;
                        }
                        chrome_.webView()->load(url, loadTimeout);
                    });
                break;
            }
            // The start sequence opens this page instead of the start page once it is healthy.
            auto start = service_.startWithPage(click.url);
            co_await start;
            break;
    }
    done.call();
}

}  // namespace orvex
