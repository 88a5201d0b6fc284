#pragma once

#include <optional>
#include <string>
#include <utility>

namespace orvex {

// What the application knows of its service between runs of the start sequence: whether a
// run is under way, whether the service answered and its page was loaded, and the page to load
// instead of the origin once it does (a notification clicked while the service was down).
// The start sequence changes it; everyone else asks.
class ServiceSupervisor {
  public:
    // Whether a run of the start sequence is under way.
    bool isStarting() const { return starting_; }
    // Whether the service answered and the web view was given its page; until a load fails.
    bool isReady() const { return ready_; }
    // The page a clicked notification asked for while the service was not ready.
    const std::optional<std::string>& pendingPage() const { return pendingPage_; }

    // A run begins: false when one is under way already, which the new one leaves alone.
    bool beginStart() { return !std::exchange(starting_, true); }
    // The run ended, whichever way.
    void endStart() { starting_ = false; }
    // The service answered: the page is being loaded.
    void serviceBecameReady() { ready_ = true; }
    // The page could not be loaded: the service is taken as down until a run succeeds.
    void serviceLost() { ready_ = false; }

    void rememberPage(std::string url) { pendingPage_ = std::move(url); }
    // The page to load now that the service is ready: the remembered one, else `origin`; it
    // is forgotten.
    std::string takePage(const std::string& origin) {
        std::string page = pendingPage_.value_or(origin);
        pendingPage_.reset();
        return page;
    }

  private:
    bool starting_ = false;
    bool ready_ = false;
    std::optional<std::string> pendingPage_;
};

}  // namespace orvex
