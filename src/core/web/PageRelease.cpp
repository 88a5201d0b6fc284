/*
 * Runs one timer and one state through hiding, waiting, asking and releasing. Hiding the window
 * starts the delay; when it ends, due() either waits a little longer for a busy page or asks the
 * page, and answered() then releases it or waits again. Showing the window resets the state from
 * any point, so an answer still under way no longer fits and is dropped.
 */
#include "core/web/PageRelease.h"

#include <utility>

#include "core/config/Preferences.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/WebView.h"
#include "core/shared/LauncherLog.h"

namespace orvex {

std::optional<Duration> PageRelease::delayFrom(Preferences& preferences) {
    Duration delay = defaultDelay;
    const auto stored = preferences.value(ServiceConfiguration::preferencesDomain, delayKey);
    // A larger count would overflow in the conversion to Duration; like a negative one, it leaves
    // the default.
    if (const std::int64_t* seconds = stored ? stored->as<std::int64_t>() : nullptr;
        seconds != nullptr && *seconds >= 0 &&
        *seconds <= std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count()) {
        delay = std::chrono::seconds(*seconds);
    }
    if (delay == Duration::zero()) {
        return std::nullopt;
    }
    return delay;
}

PageRelease::PageRelease(EventLoop& loop, const LauncherLog& log, std::function<WebView*()> view,
                         std::optional<Duration> delay)
    : loop_(loop), log_(log), view_(std::move(view)), delay_(delay) {}

PageRelease::~PageRelease() {
    loop_.cancel(timer_);
}

void PageRelease::windowHidden() {
    // Hiding again while waiting or asking does not restart the delay.
    if (state_ != State::shown) {
        return;
    }
    state_ = State::hidden;
    keptLogged_ = false;
    if (delay_) {
        wait(*delay_);
    }
}

bool PageRelease::windowShown() {
    loop_.cancel(std::exchange(timer_, 0));
    return std::exchange(state_, State::shown) == State::released;
}

void PageRelease::filePanelClosed() {
    // A close without an open must not make the count negative: from -1, the next open panel would
    // count as 0 and not hold the page.
    if (openPanels_ > 0) {
        --openPanels_;
    }
}

void PageRelease::wait(Duration span) {
    loop_.cancel(timer_);
    timer_ = loop_.schedule(span, [this] {
        timer_ = 0;
        due();
    });
}

void PageRelease::due() {
    WebView* view = view_();
    if (state_ != State::hidden || view == nullptr) {
        return;
    }
    if (openPanels_ > 0 || view->isLoading()) {
        wait(busyRetry);
        return;
    }
    state_ = State::asking;
    // If the window is shown and hidden again during question 1, its answer may arrive while
    // question 2 is pending; 1 != 2 drops it.
    const std::uint64_t ask = ++ask_;
    timer_ = loop_.schedule(answerTimeout, [this, ask] {
        timer_ = 0;
        // Setting the flag here also keeps answered() from logging a second line for the same
        // refusal.
        if (!std::exchange(keptLogged_, true)) {
            log_.log("The hidden window's page did not answer whether it may close; it is kept.");
        }
        answered(ask, false);
    });
    view->askToClose([this, ask](bool mayClose) { answered(ask, mayClose); });
}

void PageRelease::answered(std::uint64_t ask, bool mayClose) {
    if (state_ != State::asking || ask != ask_) {
        return;
    }
    loop_.cancel(std::exchange(timer_, 0));
    WebView* view = view_();
    // A load or the panel may have begun while the page was asked.
    if (!mayClose || view == nullptr || openPanels_ > 0 || view->isLoading()) {
        state_ = State::hidden;
        if (!mayClose && !std::exchange(keptLogged_, true)) {
            log_.log("The hidden window's page asks to keep its state; it is kept.");
        }
        // A page that agreed but is busy is looked at again soon, one that refused after the full
        // delay. delay_ has a value here, since only a set delay starts the timer that leads to
        // asking.
        wait(mayClose ? Duration(busyRetry) : *delay_);
        return;
    }
    state_ = State::released;
    view->releasePage();
    log_.log("The hidden window's page was let go; it is loaded again when the window is shown.");
}

}  // namespace orvex
