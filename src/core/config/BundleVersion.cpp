/*
 * Reads the two version strings from a bundle's Info.plist and formats them for display. Reading
 * both lets file errors through and turns missing values into empty strings, while asking for the
 * build alone turns those errors into an absent value.
 */
#include "core/config/BundleVersion.h"

#include <string_view>

#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"

namespace orvex {

namespace {

PropertyList infoOf(const std::filesystem::path& bundle) {
    return PropertyList::readFile(bundle / "Contents/Info.plist");
}

// A value that is not a string counts as not declared.
std::optional<std::string> declared(const PropertyList& info, std::string_view key) {
    const PropertyList* value = info.find(key);
    return value != nullptr && value->string() != nullptr ? std::optional(*value->string())
                                                          : std::nullopt;
}

}  // namespace

BundleVersion BundleVersion::read(const std::filesystem::path& bundle) {
    const PropertyList info = infoOf(bundle);
    return BundleVersion{declared(info, "CFBundleShortVersionString").value_or(""),
                         declared(info, "CFBundleVersion").value_or("")};
}

std::optional<std::string> BundleVersion::buildOf(const std::filesystem::path& bundle) {
    try {
        return declared(infoOf(bundle), "CFBundleVersion");
    } catch (const Error&) {
        // An unreadable Info.plist only leaves the version unknown.
        return std::nullopt;
    }
}

// "1.0.0" with build "7" gives "1.0.0 (7)"; with build "1.0.0" or none it gives "1.0.0". A build
// without a short version is returned by itself.
std::string BundleVersion::text() const {
    if (shortVersion.empty()) {
        return build.empty() ? "unknown" : build;
    }
    if (build.empty() || build == shortVersion) {
        return shortVersion;
    }
    return shortVersion + " (" + build + ")";
}

}  // namespace orvex
