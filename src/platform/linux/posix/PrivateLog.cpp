#include "platform/linux/posix/PrivateLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/runtime/Error.h"
#include "platform/linux/posix/FileDescriptor.h"

namespace orvex {

namespace {

// Takes from an existing folder or log of ours what others may do with it. The mode of the
// opened descriptor is changed, never a path's, which a link could send elsewhere. One of
// another owner, or one that cannot be changed, is left as it is: the log still works.
void tighten(int fd, mode_t allowed) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        return;
    }
    if ((status.st_mode & 07777 & ~allowed) != 0) {
        (void)::fchmod(fd, status.st_mode & allowed);
    }
}

}  // namespace

void createPrivateDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    if (directory.has_parent_path()) {
        std::filesystem::create_directories(directory.parent_path(), error);
        if (error) {
            throw posixError(error.value());
        }
    }
    if (::mkdir(directory.c_str(), 0700) == 0) {
        return;
    }
    const int failure = errno;
    if (failure != EEXIST) {
        throw posixError(failure);
    }
    const FileDescriptor existing(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (existing.get() >= 0) {
        tighten(existing.get(), 0700);
        return;
    }
    // A link to a folder is used as the folder it names, and left as it is.
    if (std::filesystem::is_directory(directory, error)) {
        return;
    }
    throw posixError(ENOTDIR);
}

int openLogForAppending(const std::filesystem::path& file, bool closeOnExec) {
    const int fd =
        ::open(file.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | (closeOnExec ? O_CLOEXEC : 0), 0600);
    if (fd >= 0) {
        tighten(fd, 0600);
    }
    return fd;
}

}  // namespace orvex
