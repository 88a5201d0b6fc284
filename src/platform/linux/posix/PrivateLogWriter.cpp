#include "platform/linux/posix/PrivateLogWriter.h"

#include <unistd.h>

#include <cerrno>

#include "core/runtime/Error.h"
#include "platform/linux/posix/FileDescriptor.h"
#include "platform/linux/posix/PrivateLog.h"

namespace orvex {
namespace {

void writeIgnoringResult(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void PrivateLogWriter::writeLine(const std::filesystem::path& log, std::string_view line) {
    writeIgnoringResult(STDERR_FILENO, line);
    try {
        createPrivateDirectory(log.parent_path());
    } catch (const Error&) {
        return;
    }
    const FileDescriptor file(openLogForAppending(log));
    if (file.get() < 0) {
        return;
    }
    writeIgnoringResult(file.get(), line);
}

}  // namespace orvex
