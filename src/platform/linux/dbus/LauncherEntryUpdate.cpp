#include "platform/linux/dbus/LauncherEntryUpdate.h"

namespace orvex {

namespace {

// Listeners match on the application URI, not on the path; the path only has to be a stable
// object path of our own, so it carries a hash of the URI (FNV-1a).
std::uint32_t pathHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

LauncherEntryUpdate buildLauncherEntryUpdate(std::string_view desktopId,
                                             std::optional<long long> count) {
    LauncherEntryUpdate update;
    update.appUri = "application://" + std::string(desktopId) + ".desktop";
    update.objectPath =
        "/com/canonical/unity/launcherentry/" + std::to_string(pathHash(update.appUri));
    update.count = count.value_or(0);
    update.countVisible = count.has_value();
    return update;
}

}  // namespace orvex
