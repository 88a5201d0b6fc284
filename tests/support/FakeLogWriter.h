#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/platform/LogWriter.h"

namespace orvex::testing {

// Appends each line to the log file, as the platform's writer does, without writing to
// standard error or making the log private.
class FakeLogWriter final : public LogWriter {
  public:
    void writeLine(const std::filesystem::path& log, std::string_view line) override {
        std::error_code ignored;
        std::filesystem::create_directories(log.parent_path(), ignored);
        std::ofstream(log, std::ios::binary | std::ios::app) << line;
    }
};

}  // namespace orvex::testing
