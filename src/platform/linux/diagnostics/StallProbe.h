#pragma once

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvex {

// Measures how long the main loop is held up: a 10-ms timer on the main context notes how
// late each of its ticks runs, and every tick at least 2 ms late appends a line to a file,
// "<milliseconds since the epoch> <lateness> <waited>" in milliseconds: the loop was held up
// for `lateness` before that moment, of which the main thread spent `waited` runnable but
// without a processor (the machine was busy, not the loop). A benchmark reads the moments it
// is interested in. Counting begins with the timer's first tick, once the main loop runs.
// Runs only when ORVEX_STALL_PROBE names the file.
class StallProbe {
  public:
    static constexpr std::int64_t intervalMicroseconds = 10'000;
    static constexpr std::int64_t reportedMicroseconds = 2'000;

    // The probe the environment asks for, or none.
    static std::optional<StallProbe> fromEnvironment();

    explicit StallProbe(const std::filesystem::path& file);
    ~StallProbe();
    StallProbe(StallProbe&& other) noexcept;
    StallProbe& operator=(StallProbe&&) = delete;
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

  private:
    struct State;
    static gboolean tick(gpointer data);

    State* state_;
};

}  // namespace orvex
