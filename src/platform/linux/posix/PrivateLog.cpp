#include "platform/linux/posix/PrivateLog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/runtime/Error.h"

namespace orvex {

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
    if (failure == EEXIST && std::filesystem::is_directory(directory, error)) {
        return;
    }
    throw posixError(failure == EEXIST ? ENOTDIR : failure);
}

int openLogForAppending(const std::filesystem::path& file, bool closeOnExec) {
    return ::open(file.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | (closeOnExec ? O_CLOEXEC : 0), 0600);
}

}  // namespace orvex
