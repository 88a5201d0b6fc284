#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/LoginItemsService.h"
#include "platform/linux/systemd/UserManager.h"

namespace orvex {

// The login-items service over the systemd user manager: the agent definition
// <bundle>/Contents/Library/LaunchAgents/<plistName> becomes the user unit "<label>.service",
// installed in the user's unit directory (where the user can mask it), enabled for login and
// started. A masked unit is how a user withholds approval to run in the background.
class SystemdLoginItems final : public LoginItemsService {
  public:
    using OpenURL = std::function<void(const std::string& url)>;
    // The unit's file state as `systemctl --user is-enabled` prints it, "" for none; nothing
    // when it could not be read this way.
    using UnitFileState = std::function<std::optional<std::string>(std::string_view unit)>;
    // The unit's states as UserManager::status() reads them; nothing when it could not be
    // read this way.
    using UnitStatusRead = std::function<std::optional<UnitStatus>(std::string_view unit)>;

    // openURL hands a file URL to the desktop; without one, xdg-open is started.
    // unitFileState reads the state for status(), unitStatus the states for activity();
    // without one, or when it has no answer, systemctl is asked.
    SystemdLoginItems(std::filesystem::path bundle, std::string plistName, OpenURL openURL = {},
                      UnitFileState unitFileState = {}, UnitStatusRead unitStatus = {});

    // Whether the user's systemd manager runs.
    bool isAvailable() override;
    // notFound when the bundle's definition is missing or unusable; requiresApproval when the
    // unit is masked; enabled when the unit is installed here, for this bundle, and enabled;
    // else notRegistered. A unit installed for another copy of the application (its file
    // records that bundle) is not this bundle's registration.
    LoginItemStatus status() override;
    // Installs, enables and starts the unit. Throws the definition's read or parse error,
    // an invalid definition or label, unitMasked (the status then reads requiresApproval), or
    // the manager's refusal.
    void registerService() override;
    // Stops and disables the unit and removes its file.
    void unregister() override;
    // The unit's active state and how its main process last ended.
    ServiceActivity activity() override;
    // reset-failed, then start. A program that runs but ends at once counts as started; its
    // end shows in activity().
    void start() override;
    // Opens a page that explains how to allow the background service (unmasking the unit),
    // with the exact command and the file to remove. Never fails; a page that cannot be
    // written or opened is skipped.
    void openSettings() override;

    std::filesystem::path definitionPath() const;
    // The installed unit file.
    std::filesystem::path unitPath() const;
    std::string unitName() const;

  private:
    std::string label() const;

    std::filesystem::path bundle_;
    std::string plistName_;
    OpenURL openURL_;
    UserManager manager_;
    UnitFileState unitFileState_;
    UnitStatusRead unitStatus_;
};

}  // namespace orvex
