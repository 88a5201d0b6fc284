/*
 * Compares the bundle's build on disk with two remembered ones: the build at construction, which
 * stays fixed, and the page's build, which moves on.
 */
#include "core/app/InstalledUpdate.h"

#include <utility>

#include "core/config/BundleVersion.h"

namespace orvex {

InstalledUpdate::InstalledUpdate(std::filesystem::path bundle)
    : bundle_(std::move(bundle)), running_(BundleVersion::buildOf(bundle_)), pageBuild_(running_) {}

bool InstalledUpdate::replacesThisProcess() const {
    const auto now = BundleVersion::buildOf(bundle_);
    return running_ && now && *now != *running_;
}

bool InstalledUpdate::serviceStartedFromNewBuild() {
    const auto now = BundleVersion::buildOf(bundle_);
    if (!now || !pageBuild_ || *now == *pageBuild_) {
        return false;
    }
    // Remembered now, so a second start on the same build returns false.
    pageBuild_ = now;
    return true;
}

}  // namespace orvex
