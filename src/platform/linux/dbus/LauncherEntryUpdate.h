#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// The com.canonical.Unity.LauncherEntry Update signal, (sa{sv}), as plain data: docks and
// panels that support it show `count` on the application's launcher while `countVisible`.
struct LauncherEntryUpdate {
    std::string objectPath;
    // "application://<desktop id>.desktop"
    std::string appUri;
    std::int64_t count = 0;
    bool countVisible = false;

    friend bool operator==(const LauncherEntryUpdate&, const LauncherEntryUpdate&) = default;
};

// The signal that shows `count`, or removes the badge when there is none. `desktopId` is the
// desktop entry's name without ".desktop".
LauncherEntryUpdate buildLauncherEntryUpdate(std::string_view desktopId,
                                             std::optional<long long> count);

}  // namespace orvex
