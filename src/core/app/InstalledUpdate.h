#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex {

// A package upgrade replaces the bundle's files under a running Orvex: the service manager
// restarts the service on the new version, while this process goes on as the version it
// started from. Which it tells from the build the bundle's Info.plist declares now against the
// one it declared at launch, read again only when it matters: at each new start of the
// service and at each launch handed to this process.
class InstalledUpdate {
  public:
    // Reads the build `bundle` declares now, the one this process runs.
    explicit InstalledUpdate(std::filesystem::path bundle);

    // Whether the bundle on disk declares another build than this process started from; a
    // bundle whose build cannot be read then or now tells nothing.
    bool replacesThisProcess() const;
    // The service started anew: whether it is the first start seen since another build was
    // installed, whose page the shown one (the previous build's) is to give way to.
    bool serviceStartedFromNewBuild();

  private:
    const std::filesystem::path bundle_;
    const std::optional<std::string> running_;
    // The build whose service the page was last loaded from, as far as this process knows.
    std::optional<std::string> pageBuild_;
};

}  // namespace orvex
