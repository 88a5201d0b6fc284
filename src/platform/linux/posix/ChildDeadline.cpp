#include "platform/linux/posix/ChildDeadline.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/posix/ChildCancellation.h"
#include "platform/linux/posix/FileDescriptor.h"

namespace orvex {
namespace {

// Without a process descriptor (an old kernel, a filter that refuses the call) the child's
// exit is only noticed by asking this often.
constexpr auto exitCheckInterval = std::chrono::milliseconds(10);

int decoded(int raw) {
    return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
}

// The exit status when the child has exited, reaping it; nothing while it runs.
std::optional<int> reapIfExited(pid_t child) {
    int raw = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(child, &raw, WNOHANG);
        if (reaped == child) {
            return decoded(raw);
        }
        if (reaped < 0 && errno == EINTR) {
            continue;
        }
        return std::nullopt;
    }
}

void killAndReap(pid_t child) {
    // The group's id is the child's pid; the child itself may have left it.
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
}

std::string spelledOut(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        const auto seconds = limit.count() / 1000;
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return std::to_string(limit.count()) + " milliseconds";
}

}  // namespace

ChildDeadline::ChildDeadline(std::string tool, std::chrono::milliseconds limit)
    : tool_(std::move(tool)), limit_(limit), deadline_(std::chrono::steady_clock::now() + limit) {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
}

ChildDeadline::~ChildDeadline() {
    ::posix_spawnattr_destroy(&attributes_);
}

Error ChildDeadline::timedOut() const {
    return Error(std::string(domains::posix), ETIMEDOUT,
                 tool_ + " did not finish within " + spelledOut(limit_) + " and was stopped.");
}

int ChildDeadline::finish(pid_t child, std::span<const Output> outputs) {
    const FileDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    // The outputs, then the child's exit; poll skips negative descriptors.
    std::vector<pollfd> watched;
    for (const auto& output : outputs) {
        watched.push_back(pollfd{output.fd, POLLIN, 0});
    }
    watched.push_back(pollfd{exited.get(), POLLIN, 0});
    // Whoever owns this thread may end the child (see ChildCancellation).
    const ChildCancellation* const cancellation = ChildCancellation::current();
    watched.push_back(pollfd{cancellation != nullptr ? cancellation->descriptor() : -1, POLLIN, 0});
    pollfd& exitWatch = watched[outputs.size()];

    std::size_t open = outputs.size();
    std::optional<int> status;
    std::array<char, 65536> buffer{};
    for (;;) {
        if (status && open == 0) {
            return *status;
        }
        if (!status && cancellation != nullptr && cancellation->isRaised()) {
            killAndReap(child);
            throw posixError(ECANCELED);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline_) {
            if (status) {
                // Exited in time; only a descendant is still writing. Its output is not the
                // tool's.
                return *status;
            }
            killAndReap(child);
            throw timedOut();
        }
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
        if (status) {
            // Only what the child left in the pipes is read now.
            wait = std::chrono::milliseconds(0);
        } else if (exitWatch.fd < 0) {
            wait = std::min(wait, exitCheckInterval);
        }
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            killAndReap(child);
            throw posixError(saved);
        }
        if (ready == 0 && status) {
            return *status;
        }
        for (std::size_t index = 0; index < outputs.size(); ++index) {
            if (watched[index].fd < 0 || watched[index].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(watched[index].fd, buffer.data(), buffer.size());
            if (count > 0) {
                outputs[index].text->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                watched[index].fd = -1;
                --open;
            }
        }
        if (!status && (exitWatch.fd < 0 || exitWatch.revents != 0)) {
            status = reapIfExited(child);
            if (status) {
                exitWatch.fd = -1;
            }
        }
    }
}

}  // namespace orvex
