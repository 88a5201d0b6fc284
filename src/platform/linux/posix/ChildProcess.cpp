/*
 * Runs external programs through posix_spawnp, either captured or detached. runChild connects the
 * child's output to pipes, closes its own copies of the write ends and leaves reading, the time
 * limit and reaping to ChildDeadline::finish. startDetached forks an intermediate process that
 * spawns the program and exits, and learns of a failed spawn through a pipe. Both refuse an empty
 * argument list with EINVAL.
 */
#include "platform/linux/posix/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <span>

#include "core/runtime/Error.h"
#include "platform/linux/posix/ChildCancellation.h"
#include "platform/linux/posix/ChildDeadline.h"
#include "platform/linux/posix/FileDescriptor.h"

extern char** environ;

namespace orvex {

namespace {

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// O_CLOEXEC is set as the pipe is made, so a program that another thread spawns at that moment
// cannot inherit an end and hold the pipe open.
void makePipe(Pipe& pipe) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw posixError(errno);
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
}

// The pointers borrow the strings of argv, which must stay alive and unchanged until the spawn
// returns. The closing null ends the list as exec expects: {"ls", "-l"} gives three pointers.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

int waitForExit(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            throw posixError(errno);
        }
    }
    // A child killed by SIGKILL (9) gives 137, as in a shell; one that exits gives its own code, 0
    // to 255.
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return WEXITSTATUS(raw);
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     ChildOutput output) {
    if (argv.empty()) {
        throw posixError(EINVAL);
    }
    // A worker that was told to stop starts nothing more.
    if (const ChildCancellation* cancellation = ChildCancellation::current();
        cancellation != nullptr && cancellation->isRaised()) {
        throw posixError(ECANCELED);
    }
    Pipe out;
    Pipe err;
    makePipe(out);
    if (output == ChildOutput::separate) {
        makePipe(err);
    }

    // dup2 clears close-on-exec on the copies, so the child keeps only its 0, 1 and 2.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &actions, output == ChildOutput::separate ? err.write.get() : out.write.get(),
        STDERR_FILENO);

    std::vector<char*> arguments = argumentPointers(argv);
    ChildDeadline deadline(std::filesystem::path{argv[0]}.filename().string(), limit);
    pid_t pid = 0;
    // glibc reports a failed exec (missing, not executable) as the result of posix_spawn.
    const int spawned = ::posix_spawnp(&pid, arguments[0], &actions, deadline.spawnAttributes(),
                                       arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw posixError(spawned);
    }
    // While the parent held a write end, reading would never reach end of file, even after the
    // child exits. With merged output err holds no descriptor, and its reset does nothing.
    out.write.reset();
    err.write.reset();

    ChildResult result;
    if (output == ChildOutput::merged) {
        const ChildDeadline::Output both{out.read.get(), &result.standardOutput};
        result.status = deadline.finish(pid, std::span(&both, 1));
    } else {
        const std::array outputs{ChildDeadline::Output{out.read.get(), &result.standardOutput},
                                 ChildDeadline::Output{err.read.get(), &result.standardError}};
        result.status = deadline.finish(pid, outputs);
    }
    return result;
}

void startDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        throw posixError(EINVAL);
    }
    std::vector<char*> arguments = argumentPointers(argv);
    // The intermediate child reports a failed spawn through this pipe before it exits.
    Pipe report;
    makePipe(report);
    const pid_t middle = ::fork();
    if (middle < 0) {
        throw posixError(errno);
    }
    if (middle == 0) {
        ::setsid();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int spawned =
            ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
        if (spawned != 0) {
            [[maybe_unused]] const ssize_t written =
                ::write(report.write.get(), &spawned, sizeof spawned);
        }
        ::_exit(0);
    }
    // The parent's write end must go before the read, which then ends with the error number or at
    // end of file: the intermediate's copy closes when it exits, the started program's at exec.
    // Zero bytes therefore mean that no failure was reported.
    report.write.reset();
    int spawnError = 0;
    const ssize_t count = ::read(report.read.get(), &spawnError, sizeof spawnError);
    // Reaped before a failure is thrown, so the intermediate is not left as a zombie.
    waitForExit(middle);
    if (count == static_cast<ssize_t>(sizeof spawnError) && spawnError != 0) {
        throw posixError(spawnError);
    }
}

}  // namespace orvex
