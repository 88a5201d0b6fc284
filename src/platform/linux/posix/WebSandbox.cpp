/*
 * Finds out whether this process can set up a user namespace and turns a refusal into advice.
 * run() reads the kernel settings, then forks a child that tries the steps in order and sends the
 * first failure back through a pipe. webSandboxProblem() words that failure and uses the settings
 * only to choose the advice. A trial that could not be made or reported counts as no failure, so
 * the web engine is still tried.
 */
#include "platform/linux/posix/WebSandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/linux/posix/FileDescriptor.h"

namespace orvex {

namespace {

// A missing file and one that does not start with a number both give nothing, which stays distinct
// from a setting of 0.
std::optional<int> readSetting(const std::filesystem::path& path) {
    std::ifstream in(path);
    int value = 0;
    if (in >> value) {
        return value;
    }
    return std::nullopt;
}

// Only async-signal-safe calls: the child of a process that may run threads.
bool writeFile(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close may change errno, and tryInChild reports the errno of the failed write.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return written;
}

// Crosses the pipe as raw bytes, which works because both ends are the same program after a fork.
// Step 0 is Step::none: nothing failed.
struct Outcome {
    int step = 0;
    int error = 0;
};

// Runs in a forked child because unshare would otherwise move the caller itself into the new
// namespaces. The chain stops at the first step that fails, so errno still belongs to the step
// reported with it.
[[noreturn]] void tryInChild(int reportFd, std::string_view uidMap) {
    Outcome outcome{};
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        outcome = {static_cast<int>(WebSandboxProbe::Step::createNamespace), errno};
    } else if (!writeFile("/proc/self/setgroups", "deny") ||
               !writeFile("/proc/self/uid_map", uidMap)) {
        outcome = {static_cast<int>(WebSandboxProbe::Step::mapUser), errno};
    } else if (::mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0) {
        // The mount call attaches nothing: it only makes the mounts from / down slaves, which
        // needs privilege over the new mount namespace and so shows whether mounting is allowed
        // there.
        outcome = {static_cast<int>(WebSandboxProbe::Step::mount), errno};
    }
    [[maybe_unused]] const ssize_t sent = ::write(reportFd, &outcome, sizeof outcome);
    ::_exit(0);
}

bool setUserIdRoot(const std::filesystem::path& program) {
    struct stat status {};
    return ::stat(program.c_str(), &status) == 0 && status.st_uid == 0 &&
           (status.st_mode & S_ISUID) != 0;
}

}  // namespace

WebSandboxProbe WebSandboxProbe::run(const std::filesystem::path& sysctl,
                                     const std::filesystem::path& bubblewrap) {
    WebSandboxProbe probe;
    probe.apparmorRestrictsUserNamespaces =
        readSetting(sysctl / "kernel/apparmor_restrict_unprivileged_userns");
    probe.unprivilegedUserNamespaces = readSetting(sysctl / "kernel/unprivileged_userns_clone");
    probe.maxUserNamespaces = readSetting(sysctl / "user/max_user_namespaces");
    if (::getuid() == 0 || setUserIdRoot(bubblewrap)) {
        return probe;
    }

    // A uid_map line holds the id inside, the id outside and a count: user 1000 gives "1000 1000
    // 1", the account mapped to itself. It is built before the fork because the child must not
    // allocate.
    const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return probe;  // nothing known: let the web engine try
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        return probe;
    }
    if (child == 0) {
        tryInChild(writeEnd.get(), uidMap);
    }
    // This leaves the child's copy as the only write end here, so a child that dies without
    // reporting ends the read with 0 bytes instead of blocking it.
    writeEnd.reset();
    Outcome outcome{};
    ssize_t received = 0;
    do {
        received = ::read(readEnd.get(), &outcome, sizeof outcome);
    } while (received < 0 && errno == EINTR);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (received == sizeof outcome && outcome.step != 0) {
        probe.failedStep = static_cast<Step>(outcome.step);
        probe.error = outcome.error;
    }
    return probe;
}

std::optional<std::string> webSandboxProblem(const WebSandboxProbe& probe) {
    if (probe.sandboxCanStart()) {
        return std::nullopt;
    }
    std::string text =
        "The web view's sandbox cannot start: this system does not let Orvex create a user "
        "namespace (";
    switch (probe.failedStep) {
        case WebSandboxProbe::Step::createNamespace:
            text += "unshare";
            break;
        case WebSandboxProbe::Step::mapUser:
            text += "uid_map";
            break;
        case WebSandboxProbe::Step::mount:
            text += "mount";
            break;
        case WebSandboxProbe::Step::none:
            break;
    }
    text += ": " + std::string(std::strerror(probe.error)) + "). ";
    // The first setting that explains the refusal decides the advice. An absent AppArmor setting
    // counts as 0, and an absent value never equals 0 in the two comparisons below, so a kernel
    // without these settings gets the general advice.
    if (probe.apparmorRestrictsUserNamespaces.value_or(0) != 0) {
        text +=
            "AppArmor allows them only to programs whose profile says so. The orvex package "
            "installs such a profile as /etc/apparmor.d/orvex; load it with "
            "\"sudo apparmor_parser -r /etc/apparmor.d/orvex\" (or reinstall the package), then "
            "choose Retry. An Orvex run from anywhere but /usr/lib/orvex needs a profile for its "
            "own path.";
    } else if (probe.unprivilegedUserNamespaces == 0) {
        text +=
            "The kernel setting kernel.unprivileged_userns_clone is 0. Allow them with "
            "\"sudo sysctl kernel.unprivileged_userns_clone=1\" (and a file in /etc/sysctl.d/ to "
            "keep it), then choose Retry.";
    } else if (probe.maxUserNamespaces == 0) {
        text +=
            "The kernel setting user.max_user_namespaces is 0. Allow them with "
            "\"sudo sysctl user.max_user_namespaces=15000\" (and a file in /etc/sysctl.d/ to keep "
            "it), then choose Retry.";
    } else {
        text +=
            "This is usual inside a chroot or a container that forbids them: run Orvex on the "
            "desktop's own system, or allow user namespaces in the container, then choose Retry.";
    }
    text += " Orvex does not show its pages without the sandbox.";
    return text;
}

}  // namespace orvex
