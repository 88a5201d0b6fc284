#pragma once

#include "core/platform/LogWriter.h"

namespace orvex {

// Writes each line to standard error, then appends it to the log with one write, so lines of
// programs logging at the same time never mix. The log's folder is created with mode 0700 and
// the log with mode 0600 (see PrivateLog); a log that cannot be written is skipped silently.
class PrivateLogWriter final : public LogWriter {
  public:
    void writeLine(const std::filesystem::path& log, std::string_view line) override;
};

}  // namespace orvex
