#include <chrono>

#include "core/app/OrvexApplication.h"
#include "core/notifications/NotificationClick.h"
#include "core/platform/Desktop.h"
#include "core/platform/WebView.h"
#include "core/runtime/Spawn.h"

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
        if (auto completion = std::exchange(completion_, nullptr)) {
            completion();
        }
    }

  private:
    std::function<void()> completion_;
};

}  // namespace

Task<void> OrvexApplication::respondToClick(NotificationClick click,
                                            std::function<void()> completion) {
    CompletionOnce done(std::move(completion));
    switch (click.destination) {
        case NotificationClick::Destination::none:
            break;
        case NotificationClick::Destination::webPage:
            desktop.openURL(click.url);
            break;
        case NotificationClick::Destination::localPage:
            showWindow();
            if (supervisor_.isReady()) {
                // The page may show the page itself; it cancels the event when it does.
                chrome_.webView()->callAsyncJavaScript(
                    std::string(NotificationClick::navigateScript), {{"path", click.url}},
                    [this, url = click.url](Outcome<nlohmann::json> taken) {
                        if (taken && taken->is_boolean() && taken->get<bool>()) {
                            return;
                        }
                        chrome_.webView()->load(url, loadTimeout);
                    });
                break;
            }
            // The start sequence opens this page instead of the start page once it is healthy.
            supervisor_.rememberPage(click.url);
            auto start = startService();
            co_await start;
            break;
    }
    done.call();
}

NotificationPresentation OrvexApplication::willPresentNotification(
    const NotificationRequest& /*notification*/) {
    return notifications_.presentation();
}

void OrvexApplication::didReceiveNotificationResponse(const NotificationResponse& response,
                                                      std::function<void()> completion) {
    // The user info is read now; what to do about it is decided on the loop.
    spawn(loop, respondToClick(NotificationClick::decide(response, configuration.origin()),
                               std::move(completion)));
}

}  // namespace orvex
