#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/config/Preferences.h"

namespace orvex {

// Preferences kept as one property-list file per domain, "<domain>.plist", in one directory.
//
// Several processes of the same user (the application, the launcher) share the files. A write
// reads, changes and replaces the file while holding an advisory lock on "<domain>.plist.lock",
// and replaces it atomically (a temporary file in the same directory, flushed to disk, then
// renamed), so concurrent writers keep each other's keys and readers never see half a file.
// A file that cannot be parsed reads as empty; the next write first moves it aside under a
// new name ("<domain>.plist.unreadable-<time>"), so its content is never lost.
//
// Writes run on the main loop, so a lock that another program never lets go of is not waited
// for without end: after `lockDeadline` the write fails with ETIMEDOUT and changes nothing.
class FilePreferences final : public Preferences {
  public:
    static constexpr std::chrono::milliseconds defaultLockDeadline{5000};

    explicit FilePreferences(std::filesystem::path directory,
                             std::chrono::milliseconds lockDeadline = defaultLockDeadline);

    // $XDG_CONFIG_HOME/orvex, or the home directory's .config/orvex.
    static std::filesystem::path standardDirectory();

    const std::filesystem::path& directory() const noexcept { return directory_; }
    std::filesystem::path fileFor(std::string_view domain) const;

    std::optional<PropertyList> value(std::string_view domain, std::string_view key) override;
    void setValue(std::string_view domain, std::string_view key,
                  std::optional<PropertyList> value) override;

  private:
    std::filesystem::path directory_;
    std::chrono::milliseconds lockDeadline_;
};

// The user's store in the standard folder, shared by every part of one process.
Preferences& userPreferences();

}  // namespace orvex
