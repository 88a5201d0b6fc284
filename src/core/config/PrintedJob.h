#pragma once

#include <map>
#include <string>
#include <string_view>

namespace orvex {

// What `launchctl print` shows of one job: the one reader of that text. The classification of
// the bundled job and the check of where the legacy job was loaded from both ask it, and the
// launchctl tool writes its values so that none changes the nesting this reader tracks.
//
// Each line is trimmed of spaces and tabs (Unicode space separators and the horizontal tab).
// A line with exactly one " = " is a field, its value without leading and trailing double
// quotes; a line ending in "{" opens a block and a line "}" closes one. The fields of the
// header line and of the job's own block are kept, a later one of the same name winning;
// those of nested blocks (arguments, environment) are skipped.
class PrintedJob {
  public:
    static PrintedJob parse(std::string_view output);

    // The value of a field, or null; it lives as long as the job, so a temporary has none.
    const std::string* field(std::string_view name) const&;
    const std::string* field(std::string_view name) const&& = delete;

    // Whether a line, as this reader sees it, opens a block, or closes one.
    static bool opensBlock(std::string_view line);
    static bool closesBlock(std::string_view line);

  private:
    std::map<std::string, std::string, std::less<>> fields_;
};

}  // namespace orvex
