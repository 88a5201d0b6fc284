/*
 * Judges a bundle's resolved path by whole components, not by a text prefix.
 */
#include "platform/linux/gtk/SystemInstallation.h"

#include "core/config/CanonicalPath.h"

namespace orvex {

bool installedBySystem(const std::filesystem::path& bundle) {
    const std::filesystem::path resolved = canonicalPath(bundle);
    auto component = resolved.begin();
    if (component == resolved.end() || *component != "/") {
        return false;
    }
    ++component;
    // Something must follow "usr": /usr/lib/app passes, /usr and /usrx/app do not.
    return component != resolved.end() && *component == "usr" &&
           std::next(component) != resolved.end();
}

}  // namespace orvex
