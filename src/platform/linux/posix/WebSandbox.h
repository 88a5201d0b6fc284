#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex {

// Whether the web view's sandbox can start for this process. WebKit runs its web and network
// processes under bubblewrap, which, for an account other than root, needs an unprivileged
// user namespace in which it may mount. Where the system refuses that (a chroot, a container's
// seccomp filter, AppArmor's restriction of user namespaces, a kernel setting), the web engine
// aborts the whole program when the view first loads, with nothing said in Orvex's own terms.
struct WebSandboxProbe {
    // Where the trial failed.
    enum class Step { none, createNamespace, mapUser, mount };

    Step failedStep = Step::none;
    int error = 0;  // errno of the failed step
    // The kernel's settings that decide it, as read from /proc/sys; absent where the kernel
    // has no such setting.
    std::optional<int> apparmorRestrictsUserNamespaces;  // kernel.apparmor_restrict_unprivileged_userns
    std::optional<int> unprivilegedUserNamespaces;       // kernel.unprivileged_userns_clone (Debian)
    std::optional<int> maxUserNamespaces;                // user.max_user_namespaces

    // Tries in a child process what bubblewrap does first: a new user namespace, this user
    // mapped into it, and a mount inside it. For root, and with a bubblewrap installed
    // set-user-id root, which need no user namespace, there is nothing to try. `sysctl` is
    // where the kernel's settings are read, `bubblewrap` the program the web engine runs.
    static WebSandboxProbe run(const std::filesystem::path& sysctl = "/proc/sys",
                               const std::filesystem::path& bubblewrap = "/usr/bin/bwrap");

    bool sandboxCanStart() const { return failedStep == Step::none; }
};

// What to tell the user when the sandbox cannot start: what is wrong and what to do, in one
// paragraph; nothing when it can start.
std::optional<std::string> webSandboxProblem(const WebSandboxProbe& probe);

// The web engine's own switch for running without the sandbox, which only the user sets.
inline constexpr const char* sandboxOffVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

}  // namespace orvex
