#include "core/config/BundleVersion.h"

#include <string_view>

#include "core/config/PropertyList.h"

namespace orvex {

namespace {

std::string stringValue(const PropertyList& info, std::string_view key) {
    const PropertyList* value = info.find(key);
    return value != nullptr && value->string() != nullptr ? *value->string() : std::string();
}

}  // namespace

BundleVersion BundleVersion::read(const std::filesystem::path& bundle) {
    const PropertyList info = PropertyList::readFile(bundle / "Contents/Info.plist");
    return BundleVersion{stringValue(info, "CFBundleShortVersionString"),
                         stringValue(info, "CFBundleVersion")};
}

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
