#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config/PropertyList.h"
#include "platform/linux/posix/ChildProcess.h"
#include "platform/linux/systemd/UserManager.h"

namespace orvex::testing_support {

// Tests against the real user manager that scripts/with-user-manager.sh starts beside each
// test, in a private home. They skip when the assembled application bundle is missing.
class UserManagerTest : public ::testing::Test {
  public:
    // Fails without a user manager; skips when BUILD/Orvex.app has not been assembled.
    void SetUp() override;

    static std::filesystem::path bundle();
    static std::filesystem::path home();
    static constexpr const char* plistName = "com.quorlan.orvex.service.plist";
    static constexpr const char* label = "com.quorlan.orvex.service";
    static std::string domain();
    static std::string target(const std::string& jobLabel);

    // The built launchctl tool.
    static ChildResult launchctl(const std::vector<std::string>& arguments);
    // A field at depth 1 of `print`'s text.
    static std::optional<std::string> field(const std::string& printed, const std::string& name);

    // Polls every 0.1 s until the condition holds or the (generous) limit passes.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::seconds limit = std::chrono::seconds(60));

    // The service port the bundle's definition names.
    static int bundlePort(const std::filesystem::path& bundle);
    // Whether GET /healthz on the loopback port answers ready as the reference service.
    static bool healthy(int port);
    static bool portIsFree(int port);

    static void writeDefinition(const std::filesystem::path& path,
                                const PropertyList::Dictionary& keys);

    UserManager manager;
};

}  // namespace orvex::testing_support
