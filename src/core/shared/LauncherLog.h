#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex {

class LogWriter;

// The launcher log: one line per call, an ISO 8601 UTC time with whole seconds and the
// suffix Z, one space and the message, written to standard error and appended to the log
// file. Never fails.
class LauncherLog {
  public:
    LauncherLog(std::filesystem::path file, LogWriter& writer)
        : file_(std::move(file)), writer_(writer) {}

    void log(std::string_view message) const;
    const std::filesystem::path& file() const noexcept { return file_; }

  private:
    std::filesystem::path file_;
    LogWriter& writer_;
};

// The current time in UTC as log lines show it: "2026-12-16T10:00:00Z".
std::string utcTimestamp();

// A wait as log lines show it, to a tenth of a second: "1.4 s".
std::string loggedSeconds(std::chrono::nanoseconds wait);

}  // namespace orvex
