/*
 * Sends malformed or unsupported requests to LaunchctlTool and checks the exit status and the
 * error text. A request of the wrong shape gets 64 and the usage line; a well-formed one for
 * another domain gets 125 and the domain's name.
 */
#include <gtest/gtest.h>

#include "platform/linux/systemd/LaunchctlTool.h"

namespace orvex {
namespace {

// Requests that are answered before the user manager is asked anything.
TEST(LaunchctlTool, MalformedRequestsAndForeignDomainsAreRefusedWithLaunchdStatuses) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        // Only the beginning of the error output, so most rows can stop after "Usage:".
        std::string error;
    };
    // print needs a label after the domain, and "gui/501/" has an empty one. bootstrap takes the
    // bare domain and a file, so a label there is wrong too.
    const Case cases[] = {
        {{}, 64, "Usage: launchctl print gui/<uid>/<label>\n"},
        {{"list"}, 64, "Usage:"},
        {{"print"}, 64, "Usage:"},
        {{"print", "gui/501"}, 64, "Usage:"},
        {{"print", "gui/501/"}, 64, "Usage:"},
        {{"print", "gui/501/a", "extra"}, 64, "Usage:"},
        {{"bootstrap", "gui/501/a", "/x.plist"}, 64, "Usage:"},
        {{"bootstrap", "gui/501"}, 64, "Usage:"},
        {{"print", "gui/502/a"}, 125, "Domain \"gui/502\" is not supported: only gui/501 is.\n"},
        {{"bootout", "system/a"}, 125, "Domain \"system\" is not supported"},
        {{"bootout", "user/501/a"}, 125, "Domain \"user/501\" is not supported"},
        {{"bootstrap", "gui/0", "/x.plist"}, 125, "Domain \"gui/0\" is not supported"},
    };
    // Built for uid 501, which makes gui/501 the one accepted domain; even gui/0 is refused.
    LaunchctlTool tool(501);
    for (const Case& c : cases) {
        const ToolOutput output = tool.run(c.arguments);
        EXPECT_EQ(output.status, c.status) << testing::PrintToString(c.arguments);
        EXPECT_TRUE(output.standardError.starts_with(c.error)) << output.standardError;
        EXPECT_EQ(output.standardOutput, "");
    }
}

}  // namespace
}  // namespace orvex
