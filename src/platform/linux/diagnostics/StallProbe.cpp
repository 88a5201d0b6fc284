#include "platform/linux/diagnostics/StallProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvex {

namespace {

// How long the calling thread has waited, runnable, for a processor (nanoseconds); 0 when the
// kernel does not say.
std::int64_t runQueueWait(int schedstat) {
    std::array<char, 128> text{};
    const ssize_t count = schedstat < 0 ? -1 : ::pread(schedstat, text.data(), text.size() - 1, 0);
    if (count <= 0) {
        return 0;
    }
    long long running = 0;
    long long waiting = 0;
    return std::sscanf(text.data(), "%lld %lld", &running, &waiting) == 2 ? waiting : 0;
}

}  // namespace

struct StallProbe::State {
    std::FILE* file = nullptr;
    // The main thread's scheduler statistics, and its run-queue wait at the last tick.
    int schedstat = -1;
    std::int64_t lastWait = 0;
    guint source = 0;
    // Monotonic time of the last tick.
    std::int64_t lastTick = 0;
    // The first tick marks the start of the main loop: the program's own start before it (the
    // display opened, the window built) is not a stall of the loop.
    bool started = false;
};

std::optional<StallProbe> StallProbe::fromEnvironment() {
    const char* file = std::getenv("ORVEX_STALL_PROBE");
    if (file == nullptr || file[0] == '\0') {
        return std::nullopt;
    }
    return std::optional<StallProbe>(std::in_place, file);
}

StallProbe::StallProbe(const std::filesystem::path& file) : state_(new State{}) {
    state_->file = std::fopen(file.c_str(), "ae");
    // Made on the main thread, so this names the main thread.
    state_->schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    state_->lastWait = runQueueWait(state_->schedstat);
    state_->lastTick = g_get_monotonic_time();
    // The application's own priority: the lateness any of its timers would see.
    state_->source =
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(intervalMicroseconds / 1000),
                           &StallProbe::tick, state_, nullptr);
}

StallProbe::StallProbe(StallProbe&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)) {}

StallProbe::~StallProbe() {
    if (state_ == nullptr) {
        return;
    }
    g_source_remove(state_->source);
    if (state_->file != nullptr) {
        std::fclose(state_->file);
    }
    if (state_->schedstat >= 0) {
        ::close(state_->schedstat);
    }
    delete state_;
}

gboolean StallProbe::tick(gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::int64_t now = g_get_monotonic_time();
    const std::int64_t lateness = now - state->lastTick - intervalMicroseconds;
    const std::int64_t wait = runQueueWait(state->schedstat);
    const std::int64_t waited = (wait - state->lastWait) / 1000;
    state->lastTick = now;
    state->lastWait = wait;
    if (!std::exchange(state->started, true)) {
        return G_SOURCE_CONTINUE;
    }
    if (lateness >= reportedMicroseconds && state->file != nullptr) {
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        std::fprintf(state->file, "%lld %.1f %.1f\n", static_cast<long long>(wall),
                     static_cast<double>(lateness) / 1000.0, static_cast<double>(waited) / 1000.0);
        std::fflush(state->file);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace orvex
