#include "platform/linux/posix/PrivateLogWriter.h"

#include <unistd.h>

#include "core/runtime/Error.h"
#include "platform/linux/posix/FileDescriptor.h"
#include "platform/linux/posix/PrivateLog.h"

namespace orvex {
void PrivateLogWriter::writeLine(const std::filesystem::path& log, std::string_view line) {
    // A line that cannot be written is dropped: the log never stops the program.
    (void)writeAll(STDERR_FILENO, line);
    try {
        createPrivateDirectory(log.parent_path());
    } catch (const Error&) {
        return;
    }
    const FileDescriptor file(openLogForAppending(log));
    if (file.get() < 0) {
        return;
    }
    (void)writeAll(file.get(), line);
}

}  // namespace orvex
