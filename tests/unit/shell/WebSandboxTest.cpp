/*
 * Tests the two halves of the web sandbox check separately. webSandboxProblem turns a probe, which
 * is plain data, into a message or into nothing, so each failure can be written down without
 * provoking it on the machine. WebSandboxProbe::run is then given a temporary settings folder, to
 * see how the kernel's values reach the probe.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/posix/WebSandbox.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

using Step = WebSandboxProbe::Step;

TEST(WebSandboxTest, ASandboxThatCanStartNeedsNoWord) {
    // A default probe has no failed step, and that alone means there is no problem to report.
    EXPECT_EQ(webSandboxProblem(WebSandboxProbe{}), std::nullopt);
    // Settings that would forbid it say nothing by themselves: the trial decides.
    EXPECT_EQ(webSandboxProblem(WebSandboxProbe{.failedStep = Step::none,
                                                .error = 0,
                                                .apparmorRestrictsUserNamespaces = 1,
                                                .unprivilegedUserNamespaces = 0,
                                                .maxUserNamespaces = 0}),
              std::nullopt);
}

TEST(WebSandboxTest, EachCauseGetsItsOwnRemedy) {
    struct Case {
        const char* cause;
        WebSandboxProbe probe;
        // Fragments that must all occur in the message, in no particular order; the rest of the
        // wording stays free.
        std::vector<std::string> said;
    };
    // Each probe lists the failed step, its errno, the AppArmor restriction, the switch for
    // unprivileged namespaces and the namespace limit. The second and fourth cases share step,
    // errno and limit: only the switch, 0 in one and absent in the other, separates the sysctl
    // remedy from the advice about a chroot or container. Absent must therefore never be treated
    // as 0.
    const std::vector<Case> cases{
        {"AppArmor's restriction: the namespace is made, the mount inside it refused",
         {Step::mount, EACCES, 1, std::nullopt, 15000},
         {"(mount: Permission denied)", "AppArmor",
          "sudo apparmor_parser -r /etc/apparmor.d/orvex", "then choose Retry"}},
        {"Debian's switch for unprivileged user namespaces off",
         {Step::createNamespace, EPERM, std::nullopt, 0, 15000},
         {"(unshare: Operation not permitted)",
          "sudo sysctl kernel.unprivileged_userns_clone=1", "/etc/sysctl.d/"}},
        {"no user namespaces at all",
         {Step::createNamespace, ENOSPC, 0, 1, 0},
         {"(unshare: No space left on device)", "sudo sysctl user.max_user_namespaces="}},
        {"a chroot or a container's filter",
         {Step::createNamespace, EPERM, std::nullopt, std::nullopt, 15000},
         {"chroot or a container", "run Orvex on the desktop's own system"}},
        {"the user map refused",
         {Step::mapUser, EPERM, 0, std::nullopt, 15000},
         {"(uid_map: Operation not permitted)", "chroot or a container"}},
    };
    for (const auto& item : cases) {
        const auto problem = webSandboxProblem(item.probe);
        // Ends the test when there is no message, since the lines below dereference it.
        ASSERT_TRUE(problem.has_value()) << item.cause;
        // The opening and the closing sentence are the same for all causes, so only the middle
        // part varies with the probe.
        EXPECT_TRUE(problem->starts_with("The web view's sandbox cannot start: ")) << *problem;
        EXPECT_TRUE(problem->ends_with(" Orvex does not show its pages without the sandbox."))
            << *problem;
        for (const auto& words : item.said) {
            EXPECT_NE(problem->find(words), std::string::npos)
                << item.cause << ": \"" << words << "\" missing from: " << *problem;
        }
    }
}

TEST(WebSandboxTest, TheKernelsSettingsAreReadWhereTheyExist) {
    TemporaryDirectory sysctl;
    // The folders mirror /proc/sys: kernel/ and user/ below the root that run is given.
    std::filesystem::create_directories(sysctl.path() / "kernel");
    std::filesystem::create_directories(sysctl.path() / "user");
    // The files end in a newline, as the kernel's do, and must still read as the numbers 1 and
    // 63515.
    std::ofstream(sysctl.path() / "kernel/apparmor_restrict_unprivileged_userns") << "1\n";
    std::ofstream(sysctl.path() / "user/max_user_namespaces") << "63515\n";
    // Only the three settings are compared; the test makes no claim about failedStep or error.
    const WebSandboxProbe probe = WebSandboxProbe::run(sysctl.path());
    EXPECT_EQ(probe.apparmorRestrictsUserNamespaces, 1);
    EXPECT_EQ(probe.unprivilegedUserNamespaces, std::nullopt) << "no such setting on this kernel";
    EXPECT_EQ(probe.maxUserNamespaces, 63515);
}

}  // namespace
