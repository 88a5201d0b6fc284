#include "platform/linux/gtk/PageLoadDeadline.h"

#include <utility>

namespace orvex {

PageLoadDeadline::PageLoadDeadline(EventLoop& loop, std::function<bool()> loading,
                                   std::function<void(bool committed)> expired)
    : loop_(loop), loading_(std::move(loading)), expired_(std::move(expired)) {}

PageLoadDeadline::~PageLoadDeadline() {
    cancel();
}

void PageLoadDeadline::started(Duration timeout) {
    cancel();
    committed_ = false;
    finishOfCancelled_ = false;
    timer_ = loop_.schedule(timeout, [this] {
        timer_.reset();
        // A load that ended without its events reaching here (or whose finish was taken for
        // an older load's) is not timed out after the fact.
        if (loading_()) {
            expired_(committed_);
        }
    });
}

void PageLoadDeadline::committed() {
    committed_ = true;
}

void PageLoadDeadline::failed(bool cancelled) {
    if (cancelled) {
        finishOfCancelled_ = true;
    } else {
        cancel();
    }
}

void PageLoadDeadline::finished() {
    if (std::exchange(finishOfCancelled_, false)) {
        return;
    }
    cancel();
}

void PageLoadDeadline::cancel() {
    if (timer_) {
        loop_.cancel(*std::exchange(timer_, std::nullopt));
    }
}

}  // namespace orvex
