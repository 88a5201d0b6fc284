/*
 * Starts other programs, either waiting for them and collecting their output or leaving them to
 * run on their own. In both cases the first argument is looked up on PATH, standard input is
 * /dev/null, the environment is inherited, and a failed start is thrown as a POSIX error. Pipes
 * carry the results back: captured output in runChild, the error number of a failed spawn in
 * startDetached. Each write end must be closed in the parent before it reads, or the read would
 * never see the end.
 */
#include "platform/linux/systemd/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/runtime/Error.h"

extern char** environ;

namespace orvex {

namespace {

// Sole owner of one descriptor, with -1 for none. It can be neither copied nor moved, since two
// owners would close the same number twice; that is why makePipe fills a Pipe in place.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

void makePipe(Pipe& pipe) {
    std::array<int, 2> fds{};
    // Close-on-exec keeps these descriptors out of started programs. The copies that dup2 makes
    // for the child's standard streams do not carry the flag and stay open.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw posixError(errno);
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
}

// The pointers borrow from argv, which must outlive them unchanged. The closing null marks the end
// of the list for exec.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Follows the shell's convention for a signalled child: signal 9 gives 137, while a normal exit
// gives its own code.
int waitForExit(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            throw posixError(errno);
        }
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return WEXITSTATUS(raw);
}

// Reads both pipes until each reaches its end, so that neither child stream can fill up and
// block the child while the other is being read.
void drain(Pipe& out, Pipe& err, ChildResult& result) {
    std::array<pollfd, 2> fds{pollfd{out.read.get(), POLLIN, 0}, pollfd{err.read.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.standardOutput, &result.standardError};
    int open = 2;
    std::array<char, 8192> buffer{};
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw posixError(errno);
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP,
            // and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished stream stays in the array without
                // waking the loop again. A read error other than EINTR also ends the stream,
                // keeping what was collected so far.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        throw posixError(EINVAL);
    }
    Pipe out;
    Pipe err;
    makePipe(out);
    makePipe(err);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

    std::vector<char*> arguments = argumentPointers(argv);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so errno is not consulted.
    const int spawned =
        ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw posixError(spawned);
    }
    out.write.reset();
    err.write.reset();

    ChildResult result;
    try {
        drain(out, err, result);
    } catch (...) {
        // The child is reaped on this path too, so that it does not remain a zombie.
        waitForExit(pid);
        throw;
    }
    result.status = waitForExit(pid);
    return result;
}

// Uses an intermediate child that spawns the program and exits at once. The program is then
// orphaned and reparented, so the caller never has to wait for it, and setsid has already taken it
// out of the caller's session.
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
    report.write.reset();
    int spawnError = 0;
    // Blocks until the intermediate child either writes an error number or exits. After a
    // successful spawn the read returns 0, because the started program does not inherit the write
    // end.
    const ssize_t count = ::read(report.read.get(), &spawnError, sizeof spawnError);
    waitForExit(middle);
    if (count == static_cast<ssize_t>(sizeof spawnError) && spawnError != 0) {
        throw posixError(spawnError);
    }
}

}  // namespace orvex
