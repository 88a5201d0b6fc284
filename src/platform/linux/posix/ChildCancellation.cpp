/*
 * Pairs an atomic flag for quick checks with an eventfd for poll, and keeps each thread's current
 * cancellation in a thread-local pointer.
 */
#include "platform/linux/posix/ChildCancellation.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/runtime/Error.h"

namespace orvex {
namespace {

thread_local ChildCancellation* threadCancellation = nullptr;

}  // namespace

ChildCancellation::ChildCancellation() : signal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (signal_.get() < 0) {
        throw posixError(errno);
    }
}

void ChildCancellation::raise() noexcept {
    // Only the first caller gets past the exchange, so the descriptor is written once.
    if (raised_.exchange(true)) {
        return;
    }
    // Never read back: the descriptor stays readable, so every later poll sees it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_.get(), &one, sizeof one);
}

ChildCancellation::Scope::Scope(ChildCancellation& cancellation)
    : previous_(std::exchange(threadCancellation, &cancellation)) {}

ChildCancellation::Scope::~Scope() {
    // Restoring the previous pointer lets scopes nest; they must end in reverse order, on the
    // thread that made them.
    threadCancellation = previous_;
}

ChildCancellation* ChildCancellation::current() noexcept {
    return threadCancellation;
}

}  // namespace orvex
