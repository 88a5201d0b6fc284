#include "platform/linux/services/PosixProcessRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "core/runtime/Error.h"
#include "core/config/Utf8.h"
#include "platform/linux/systemd/ChildDeadline.h"

extern char** environ;

namespace orvex {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

class SpawnActions {
  public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

PosixProcessRunner::PosixProcessRunner(std::chrono::milliseconds limit) : limit_(limit) {}

ProcessResult PosixProcessRunner::run(const std::filesystem::path& tool,
                                      const std::vector<std::string>& arguments) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw posixError(errno);
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    // dup2 clears close-on-exec on the copies, so the child keeps only its 1 and 2.
    SpawnActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);

    const std::string program = tool.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    ChildDeadline deadline(tool.filename().string(), limit_);
    pid_t pid = 0;
    // glibc reports a failed exec (missing, not executable) as the result of posix_spawn.
    const int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(),
                                      deadline.spawnAttributes(), argv.data(), environ);
    if (spawned != 0) {
        // Which tool is missing or broken is what the user needs to know first.
        throw Error(std::string(domains::posix), spawned,
                    "Cannot run " + program + ": " + posixError(spawned).message());
    }
    writeEnd.reset();

    std::string bytes;
    const ChildDeadline::Output output{readEnd.get(), &bytes};
    const int exitStatus = deadline.finish(pid, std::span(&output, 1));
    return {exitStatus, utf8WithReplacement(bytes)};
}

}  // namespace orvex
