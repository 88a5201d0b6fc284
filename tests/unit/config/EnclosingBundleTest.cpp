/*
 * Checks how the path of an executable leads to the application bundle around it. The fixture
 * builds small directory trees under a temporary root, passes an executable's path to
 * ServiceConfiguration::enclosingBundle, and compares the answer with a bundle path or hands the
 * path to expectError2 when no bundle should be found. A last test, without the fixture, checks
 * the path reported for the running program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "config/ConfigFixtures.h"
#include "core/config/ServiceConfiguration.h"
#include "core/runtime/Error.h"
#include "platform/linux/posix/ProcessPaths.h"

namespace orvex {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

class EnclosingBundleTest : public ::testing::Test {
  protected:
    // Paths are compared in canonical form: the temporary directory may itself be a link.
    std::filesystem::path root() const { return std::filesystem::canonical(directory.path()); }
    // An Info.plist is all these tests put into a bundle; its content is an empty dictionary, so a
    // match can rest on nothing more than the directory's name and this file.
    std::filesystem::path makeBundleDirectory(const std::filesystem::path& bundle) const {
        writeFile(bundle / "Contents/Info.plist", "<plist><dict/></plist>");
        return bundle;
    }
    std::filesystem::path makeExecutable(const std::filesystem::path& path) const {
        writeFile(path, "#!/bin/sh\n");
        return path;
    }
    // Passes only when the search throws an Error with this domain, code and message; a returned
    // path is recorded as a failure together with the path found.
    void expectError2(const std::filesystem::path& executable) const {
        try {
            const auto found = ServiceConfiguration::enclosingBundle(executable);
            ADD_FAILURE() << "found " << found;
        } catch (const Error& error) {
            EXPECT_TRUE(error.is("com.quorlan.orvex", 2)) << error.description();
            EXPECT_EQ(error.message(), "The Orvex application bundle could not be located.");
        }
    }

    TemporaryDirectory directory;
};

TEST_F(EnclosingBundleTest, TheLauncherFindsTheBundleAboveItsHelpersDirectory) {
    const auto bundle = makeBundleDirectory(root() / "Orvex.app");
    const auto launcher = makeExecutable(bundle / "Contents/Helpers/orvex-service");
    EXPECT_EQ(ServiceConfiguration::enclosingBundle(launcher), bundle);
    // Paths compare element by element, so the answer has to come back without the "." and ".." of
    // the input.
    EXPECT_EQ(ServiceConfiguration::enclosingBundle(bundle /
                                                    "Contents/Helpers/../Helpers/./orvex-service"),
              bundle);
}

TEST_F(EnclosingBundleTest, AnInnerAppDirectoryWithoutInfoPlistIsSkipped) {
    const auto outer = makeBundleDirectory(root() / "Outer.app");
    const auto inner = outer / "Contents/Resources/Inner.app";
    const auto executable = makeExecutable(inner / "Contents/MacOS/tool");
    // Inner.app has the right name but no Info.plist yet, so the search must climb past it.
    EXPECT_EQ(ServiceConfiguration::enclosingBundle(executable), outer);

    // With its Info.plist in place the inner directory qualifies, and the nearest bundle wins over
    // the outer one.
    makeBundleDirectory(inner);
    EXPECT_EQ(ServiceConfiguration::enclosingBundle(executable), inner);
}

TEST_F(EnclosingBundleTest, OnlyTheExactExtensionAppCounts) {
    // All three directories hold an Info.plist, so the name alone must rule them out. In
    // std::filesystem terms ".app" is a stem with an empty extension.
    makeBundleDirectory(root() / "Orvex.APP");
    makeBundleDirectory(root() / "Orvex.application");
    makeBundleDirectory(root() / ".app");
    expectError2(makeExecutable(root() / "Orvex.APP/Contents/Helpers/orvex-service"));
    expectError2(makeExecutable(root() / "Orvex.application/Contents/Helpers/orvex-service"));
    expectError2(makeExecutable(root() / ".app/Contents/Helpers/orvex-service"));
}

TEST_F(EnclosingBundleTest, SymbolicLinksAreResolvedBeforeTheSearch) {
    const auto bundle = makeBundleDirectory(root() / "Orvex.app");
    const auto launcher = makeExecutable(bundle / "Contents/Helpers/orvex-service");
    std::filesystem::create_directories(root() / "bin");
    // No parent of the link is a bundle; the answer can come only from the link's target.
    std::filesystem::create_symlink(launcher, root() / "bin/orvex-service");
    EXPECT_EQ(ServiceConfiguration::enclosingBundle(root() / "bin/orvex-service"), bundle);

    // A link inside a bundle that leads out of it belongs to where it leads.
    const auto outside = makeExecutable(root() / "elsewhere/tool");
    std::filesystem::create_symlink(outside, bundle / "Contents/Helpers/tool");
    expectError2(bundle / "Contents/Helpers/tool");

    // A linked directory on the way is resolved as well.
    std::filesystem::create_directory_symlink(bundle, root() / "Linked.app");
    // Linked.app itself ends in .app and shows an Info.plist through the link, so a search on the
    // unresolved path would return the link's name.
    EXPECT_EQ(
        ServiceConfiguration::enclosingBundle(root() / "Linked.app/Contents/Helpers/orvex-service"),
        bundle);
}

TEST_F(EnclosingBundleTest, AnExecutableOutsideAnyBundleIsError2) {
    expectError2(makeExecutable(root() / "bin/orvex-service"));
    // The parent here is the root directory, where the climb has to end.
    expectError2("/orvex-service");
}

TEST(ExecutablePathTest, NamesTheRunningProgram) {
    const auto path = currentExecutablePath();
    EXPECT_TRUE(path.is_absolute());
    // Compares the files themselves and not the spelling of their paths.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

}  // namespace
}  // namespace orvex
