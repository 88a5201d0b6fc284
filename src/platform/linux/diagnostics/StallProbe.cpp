#include "platform/linux/diagnostics/StallProbe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvex {

struct StallProbe::State {
    std::FILE* file = nullptr;
    guint source = 0;
    // Monotonic time of the last tick.
    std::int64_t lastTick = 0;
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
    delete state_;
}

gboolean StallProbe::tick(gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::int64_t now = g_get_monotonic_time();
    const std::int64_t lateness = now - state->lastTick - intervalMicroseconds;
    state->lastTick = now;
    if (lateness >= reportedMicroseconds && state->file != nullptr) {
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        std::fprintf(state->file, "%lld %.1f\n", static_cast<long long>(wall),
                     static_cast<double>(lateness) / 1000.0);
        std::fflush(state->file);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace orvex
