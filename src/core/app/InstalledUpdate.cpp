#include "core/app/InstalledUpdate.h"

#include <utility>

#include "core/config/BundleVersion.h"

namespace orvex {

InstalledUpdate::InstalledUpdate(std::filesystem::path bundle)
    : bundle_(std::move(bundle)), running_(BundleVersion::buildOf(bundle_)), pageBuild_(running_) {}

std::optional<std::string> InstalledUpdate::buildOnDisk() const {
    return BundleVersion::buildOf(bundle_);
}

bool InstalledUpdate::replacesThisProcess() const {
    const auto now = buildOnDisk();
    return running_ && now && *now != *running_;
}

bool InstalledUpdate::serviceStartedFromNewBuild() {
    const auto now = buildOnDisk();
    if (!now || !pageBuild_ || *now == *pageBuild_) {
        return false;
    }
    pageBuild_ = now;
    return true;
}

}  // namespace orvex
