#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/runtime/Error.h"
#include "platform/linux/services/PosixProcessRunner.h"
#include "platform/linux/services/Utf8.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

class ProcessRunnerTest : public ::testing::Test {
  protected:
    std::filesystem::path tool(const std::string& name, const std::string& script,
                               bool executable = true) {
        const auto path = directory.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read);
        return path;
    }

    TemporaryDirectory directory;
    PosixProcessRunner runner;
};

TEST_F(ProcessRunnerTest, PassesTheArgumentsAndReturnsTheStatusAndOutput) {
    const auto printer = tool("print", R"(printf '%s|' "$@"; exit 7)");
    const auto result = runner.run(printer, {"print", "gui/501/a label", ""});
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.output, "print|gui/501/a label||");
}

TEST_F(ProcessRunnerTest, StandardErrorArrivesInTheSameTextInterleaved) {
    const auto both = tool("both", "echo one; echo two >&2; echo three; exit 113");
    const auto result = runner.run(both, {});
    EXPECT_EQ(result.status, 113);
    EXPECT_EQ(result.output, "one\ntwo\nthree\n");

    const auto errorOnly = tool("stderr", "echo 'Could not find service' >&2; exit 113");
    EXPECT_EQ(runner.run(errorOnly, {}).output, "Could not find service\n");
}

TEST_F(ProcessRunnerTest, OutputLargerThanAPipeBufferIsReadCompletely) {
    // Four times the default pipe capacity of 64 KiB, on both streams.
    const auto chatty = tool("chatty",
                             "head -c 131072 /dev/zero | tr '\\0' a; "
                             "head -c 131072 /dev/zero | tr '\\0' b >&2; exit 0");
    const auto result = runner.run(chatty, {});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), 262144u);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), 'b'), 131072);
}

TEST_F(ProcessRunnerTest, InvalidUtf8IsReplacedNeverAFailure) {
    const auto garbled = tool("garbled", R"(printf 'ok \377\376 caf\303\251 \303')");
    EXPECT_EQ(runner.run(garbled, {}).output,
              "ok \xEF\xBF\xBD\xEF\xBF\xBD caf\xC3\xA9 \xEF\xBF\xBD");
}

TEST_F(ProcessRunnerTest, AToolThatCannotBeStartedIsAPosixError) {
    try {
        runner.run(directory.path() / "missing", {});
        FAIL() << "expected a start error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOENT)) << error.description();
    }
    try {
        runner.run(tool("plain", "exit 0", false), {});
        FAIL() << "expected a start error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, EACCES)) << error.description();
    }
}

TEST_F(ProcessRunnerTest, AToolKilledByASignalReportsANonZeroStatus) {
    EXPECT_EQ(runner.run(tool("killed", "kill -9 $$"), {}).status, 128 + 9);
}

TEST(Utf8WithReplacement, ReplacesEachIllFormedSubsequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\x80", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},  // truncated, then ASCII
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // too large
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(utf8WithReplacement(bytes), text);
    }
}

}  // namespace
