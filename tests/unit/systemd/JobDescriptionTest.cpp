/*
 * Checks the text JobDescription writes for a job by giving it to its reader,
 * ServiceConfiguration::bundledServiceState. The fixture puts two copies of the application on
 * disk; printed builds a job and a running unit status and renders them, and classify asks whether
 * that text is current or stale for one of the copies. Writer and reader are thus tested as a
 * pair, including values that look like the format's own braces and fields.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "platform/linux/systemd/JobDescription.h"

namespace orvex {
namespace {

// Two copies of the application on disk, as the classification reads them.
class JobDescriptionTest : public testing::Test {
  protected:
    // The pid in the folder's name keeps test processes that run side by side out of each other's
    // files.
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("orvex-job-description-" + std::to_string(::getpid()));
        for (const auto& bundle : {bundle_, copy_}) {
            std::filesystem::create_directories(root_ / bundle / "Contents/Helpers");
            // Both copies carry version 7, the same as the job in printed, so a stale verdict
            // cannot come from a differing version.
            std::ofstream(root_ / bundle / "Contents/Info.plist")
                << PropertyList(PropertyList::Dictionary{{"CFBundleVersion", "7"}})
                       .serialize(PropertyList::Format::xml);
            std::ofstream(root_ / bundle / "Contents/Helpers/orvex-service") << "launcher";
        }
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path bundle(const std::string& name) const { return root_ / name; }

    // The job the bundle registers, as its unit file records it, running as pid 4242.
    std::string printed(const std::filesystem::path& from,
                        const ResolvedJob* override = nullptr) const {
        // Without an override, every path in the job is derived from the given bundle, so printing
        // from another copy changes them all together.
        ResolvedJob job;
        job.label = "com.quorlan.orvex.service";
        job.definitionPath =
            (from / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist").string();
        job.bundlePath = from.string();
        job.bundleVersion = "7";
        job.programIdentifier = "Contents/Helpers/orvex-service";
        job.program = (from / "Contents/Helpers/orvex-service").string();
        job.arguments = {job.program};
        job.environment = {{"EMRO_DURABLE_PORT", "4790"}};
        job.standardOutPath = "/home/u/Library/Logs/Orvex/out.log";
        job.standardErrorPath = job.standardOutPath;
        // The override replaces the whole job, and the bundle path passed in no longer matters;
        // callers then pass "/unused". It is applied before the status is filled, so execPath
        // follows the override's program.
        if (override != nullptr) {
            job = *override;
        }
        UnitStatus status;
        status.loadState = "loaded";
        status.activeState = "active";
        status.subState = "running";
        // The same pid that classify's lookup knows; with another one the lookup would find no
        // executable.
        status.mainPid = 4242;
        status.execPath = job.program;
        status.fragmentPath = "/home/u/.local/share/systemd/user/com.quorlan.orvex.service.service";
        return JobDescription::of("gui/501/com.quorlan.orvex.service",
                                  "com.quorlan.orvex.service.service", status, job)
            .text();
    }

    BundledServiceState classify(const std::string& text,
                                 const std::filesystem::path& against) const {
        // The running process is reported as the launcher of the bundle being judged, whichever
        // bundle that is. The executable therefore never betrays a foreign job, and a stale
        // verdict has to come from the text.
        const auto launcher = (against / "Contents/Helpers/orvex-service").string();
        return ServiceConfiguration::bundledServiceState(
            0, text, against, [&](std::int32_t pid) -> std::optional<std::string> {
                // Any other pid gets no answer, so the reader must have taken 4242 out of the
                // text.
                return pid == 4242 ? std::optional(launcher) : std::nullopt;
            });
    }

    std::filesystem::path root_;
    // Relative to root_: both copies share the last folder name and differ only in the folder
    // above it.
    std::string bundle_ = "Applications/Orvex.app";
    std::string copy_ = "Downloads/Orvex.app";
};

TEST_F(JobDescriptionTest, ARegisteredJobIsCurrentForItsBundleAndStaleForACopyElsewhere) {
    const std::string text = printed(bundle(bundle_));
    EXPECT_TRUE(text.starts_with("gui/501/com.quorlan.orvex.service = {\n")) << text;
    EXPECT_TRUE(text.ends_with("\n}\n")) << text;
    EXPECT_EQ(classify(text, bundle(bundle_)), BundledServiceState::current) << text;
    EXPECT_EQ(classify(text, bundle(copy_)), BundledServiceState::stale) << text;
    // The reverse direction: a job of the copy is stale for the first bundle, so neither location
    // is favoured.
    EXPECT_EQ(classify(printed(bundle(copy_)), bundle(bundle_)), BundledServiceState::stale);
}

TEST_F(JobDescriptionTest, TheDefinitionPathHasALineOfItsOwn) {
    // No bundle path is set, as for a job that comes from a plain definition file. The description
    // must then leave that line out, which the last check looks for.
    ResolvedJob legacy;
    legacy.label = "local.emro-durable-app";
    legacy.definitionPath = "/home/u/Library/LaunchAgents/local.emro-durable-app.plist";
    legacy.program = "/usr/bin/node";
    legacy.arguments = {"node", "server.mjs"};
    const std::string text = printed("/unused", &legacy);
    // The newline belongs to the search text: nothing may follow the path on its line.
    EXPECT_NE(text.find("path = /home/u/Library/LaunchAgents/local.emro-durable-app.plist\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("bundle path"), std::string::npos);
}

TEST_F(JobDescriptionTest, ValuesCannotCloseTheirBlockOrPoseAsFields) {
    // Read as fields, these would tie the job to the copy and make it stale.
    const std::string foreignPath =
        (bundle(copy_) / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist").string();
    // The job truly belongs to the first bundle by its definition path and program. Its other
    // values carry the misleading text, so "current" is right only if all of that is read as
    // values.
    ResolvedJob job;
    job.label = "com.quorlan.orvex.service";
    job.definitionPath =
        (bundle(bundle_) / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist")
            .string();
    job.program = (bundle(bundle_) / "Contents/Helpers/orvex-service").string();
    // One argument closes the block, the next poses as a path field, the third ends like the
    // opening of a block, and the last is a brace that shows once its blanks are trimmed.
    job.arguments = {"}", "path = " + foreignPath, "opens {", "\t}  "};
    // A value with a line break is the harder case: written raw, it would close the environment
    // block and put a path field on a line of its own in the block outside.
    job.environment = {{"A", "}\n\tpath = " + foreignPath}, {"B", "{"}};
    job.workingDirectory = "/tmp/x {";
    // The same trick from outside a block: after the line break comes what would read as another
    // bundle version, 1 instead of 7.
    job.standardOutPath = "/tmp/out\n\tparent bundle version = 1";
    job.standardErrorPath = "/tmp/err";
    const std::string text = printed("/unused", &job);
    EXPECT_EQ(classify(text, bundle(bundle_)), BundledServiceState::current) << text;
}

// The reader trims every space separator, not only spaces and tabs: a brace beside such a
// space still opens or closes a block for it, so the writer escapes it as well.
TEST_F(JobDescriptionTest, ValuesCannotCloseTheirBlockBehindSpacesTheReaderTrims) {
    const std::string foreignPath =
        (bundle(copy_) / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist").string();
    // The no-break space, the em space and the ideographic space: none is ASCII, so escaping only
    // around blanks and tabs would miss them.
    for (const std::string space : {"\u00A0", "\u2003", "\u3000"}) {
        ResolvedJob job;
        job.label = "com.quorlan.orvex.service";
        job.definitionPath =
            (bundle(bundle_) / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist")
                .string();
        job.program = (bundle(bundle_) / "Contents/Helpers/orvex-service").string();
        // If the padded brace closed the arguments block, the second argument would stand outside
        // it as a path field naming the copy.
        job.arguments = {space + "}" + space, "path = " + foreignPath};
        job.standardOutPath = "/tmp/out";
        job.standardErrorPath = "/tmp/err";
        const std::string text = printed("/unused", &job);
        EXPECT_EQ(classify(text, bundle(bundle_)), BundledServiceState::current) << text;
    }
}

}  // namespace
}  // namespace orvex
