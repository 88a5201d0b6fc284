#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace orvex {

// Owns one file descriptor (a file, a pipe end, a socket, a process descriptor) and closes it
// exactly once. Holds none (-1) after a failed open, which callers check with get() < 0.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }

    // Closes the one held, then holds `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

    // Closes now, returning close()'s result: a failure that a deferred close would swallow.
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

    // Gives the descriptor up without closing it: someone else owns it now.
    int release() noexcept { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Writes all of `bytes` to `fd`, again after an interrupted or short write. Returns 0, or the
// errno of the write that failed (EIO for one that wrote nothing).
inline int writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace orvex
