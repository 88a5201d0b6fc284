#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/runtime/EventLoop.h"

namespace orvex {

class LauncherLog;
class Preferences;
class WebView;

// A window kept closed for days should cost next to nothing, yet the page's web process holds
// the live page and runs its timers the whole time. So once the window has been hidden for
// the delay, the page's process is let go, and the page is loaded again when the window is
// shown. Never while the user would lose something: a load or the file panel under way waits
// until it is over, and a page that asks to keep its state (a beforeunload handler) is kept
// and asked again a delay later.
class PageRelease {
  public:
    // Whole seconds; read once at launch.
    static constexpr std::string_view delayKey = "OrvexHiddenPageReleaseSeconds";
    static constexpr auto defaultDelay = std::chrono::seconds(600);
    // How often a page that is busy (loading, or showing the file panel) is looked at again.
    static constexpr auto busyRetry = std::chrono::seconds(5);
    // A page that does not answer whether it may be closed within this is kept.
    static constexpr auto answerTimeout = std::chrono::seconds(5);

    // The delay the user defaults give: the default when the key is absent or holds anything
    // but a non-negative integer; none (never let go) for 0.
    static std::optional<Duration> delayFrom(Preferences& preferences);

    // `view` gives the main web view, or null before launch. `loop` and `log` must outlive
    // this object.
    PageRelease(EventLoop& loop, const LauncherLog& log, std::function<WebView*()> view,
                std::optional<Duration> delay);
    ~PageRelease();
    PageRelease(const PageRelease&) = delete;
    PageRelease& operator=(const PageRelease&) = delete;

    // The window was hidden: the page is let go after the delay, unless it is shown first.
    void windowHidden();
    // The window is shown (again, or while shown). True when its page had been let go and must
    // be loaded again.
    bool windowShown();

    // The file panel opened for the page, and its answer went back to the page.
    void filePanelOpened() { ++openPanels_; }
    void filePanelClosed();

    bool isReleased() const { return state_ == State::released; }

  private:
    enum class State { shown, hidden, asking, released };

    void wait(Duration span);
    void due();
    void answered(std::uint64_t ask, bool mayClose);

    EventLoop& loop_;
    const LauncherLog& log_;
    std::function<WebView*()> view_;
    std::optional<Duration> delay_;
    State state_ = State::shown;
    int openPanels_ = 0;
    EventLoop::TimerId timer_ = 0;
    // Tells a late answer of an earlier question apart.
    std::uint64_t ask_ = 0;
    // A kept page is logged once each time the window is hidden.
    bool keptLogged_ = false;
};

}  // namespace orvex
