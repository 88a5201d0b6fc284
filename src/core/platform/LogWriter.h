#pragma once

#include <filesystem>
#include <string_view>

namespace orvex {

// Where the lines of a log go. Never fails: a line that cannot be written is lost.
class LogWriter {
  public:
    virtual ~LogWriter() = default;

    // Writes one whole line (with its line feed) to standard error, then appends it to `log`,
    // which is created private to the user when it does not exist yet.
    virtual void writeLine(const std::filesystem::path& log, std::string_view line) = 0;
};

}  // namespace orvex
