/*
 * Checks which bundle paths installedBySystem counts as lying under /usr, first with plain path
 * strings and then with a real link and a real folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/gtk/SystemInstallation.h"
#include "support/TemporaryDirectory.h"

namespace orvex {
namespace {

TEST(SystemInstallation, OnlyABundleUnderUsrIsTheSystems) {
    // /usr itself is not inside /usr, and /usrlocal only shares its first letters, so a comparison
    // of text prefixes would get it wrong. Steps of ".." are resolved first: /home/u/../../usr/lib
    // becomes /usr/lib.
    const struct {
        const char* bundle;
        bool system;
    } cases[] = {
        {"/usr/lib/orvex/Orvex.app", true},
        {"/usr/local/lib/orvex/Orvex.app", true},
        {"/usr/lib/orvex/../orvex/Orvex.app", true},
        {"/usr", false},
        {"/usrlocal/Orvex.app", false},
        {"/opt/Orvex.app", false},
        {"/home/u/Applications/Orvex.app", false},
        {"/tmp/build/Orvex.app", false},
        {"/home/u/../../usr/lib/orvex/Orvex.app", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installedBySystem(c.bundle), c.system) << c.bundle;
    }
}

TEST(SystemInstallation, TheBundleIsJudgedWhereItsLinksLead) {
    testing::TemporaryDirectory directory;
    const auto intoUsr = directory.path() / "Orvex.app";
    std::filesystem::create_directory_symlink("/usr/lib", intoUsr);
    EXPECT_TRUE(installedBySystem(intoUsr));

    // A real folder in the same place as the link, so the differing answers come from the link's
    // target and not from the place.
    const auto own = directory.path() / "own.app";
    std::filesystem::create_directory(own);
    EXPECT_FALSE(installedBySystem(own));
}

}  // namespace
}  // namespace orvex
