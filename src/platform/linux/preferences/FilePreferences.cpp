#include "platform/linux/preferences/FilePreferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/runtime/Error.h"
#include "platform/linux/posix/FileDescriptor.h"
#include "platform/linux/posix/UserHome.h"

namespace orvex {

namespace {

// A domain names a file in the directory: no separators, no "." or "..".
bool isValidDomain(std::string_view domain) {
    return !domain.empty() && domain != "." && domain != ".." &&
           domain.find('/') == std::string_view::npos &&
           domain.find('\0') == std::string_view::npos;
}

void requireValidDomain(std::string_view domain) {
    if (!isValidDomain(domain)) {
        throw posixError(EINVAL);
    }
}

void makePrivateDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory.parent_path(), error);
    if (error) {
        throw posixError(error.value());
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw posixError(errno);
    }
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Renames an unreadable file to a name not yet taken; never replaces an earlier one.
void moveAside(const std::filesystem::path& file) {
    const std::string base = file.string() + ".unreadable-" + utcStamp();
    for (int attempt = 0;; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return;
        }
        if (errno != EEXIST || attempt >= 1000) {
            throw posixError(errno);
        }
    }
}

// The domain's entries for a read-modify-write. Only a missing file counts as empty without
// further ado; a file that cannot be read is an error, so that it is not replaced blindly.
PropertyList::Dictionary loadForUpdate(const std::filesystem::path& file) {
    std::string content;
    try {
        content = readWholeFile(file);
    } catch (const Error& error) {
        if (error.is(domains::posix, ENOENT)) {
            return {};
        }
        throw;
    }
    try {
        auto root = PropertyList::parse(content);
        if (const auto* entries = root.dictionary()) {
            return *entries;
        }
    } catch (const Error&) {
    }
    moveAside(file);
    return {};
}

void replaceAtomically(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path directory = file.parent_path();
    std::string pattern = (directory / ("." + file.filename().string() + ".XXXXXX")).string();
    FileDescriptor temporary(::mkostemp(pattern.data(), O_CLOEXEC));
    if (temporary.get() < 0) {
        throw posixError(errno);
    }
    try {
        if (const int failure = writeAll(temporary.get(), bytes); failure != 0) {
            throw posixError(failure);
        }
        if (::fsync(temporary.get()) != 0 || temporary.close() != 0) {
            throw posixError(errno);
        }
        if (::rename(pattern.c_str(), file.c_str()) != 0) {
            throw posixError(errno);
        }
    } catch (...) {
        ::unlink(pattern.c_str());
        throw;
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directoryFd.get() >= 0) {
        ::fsync(directoryFd.get());
    }
}

std::string withinText(std::chrono::milliseconds deadline) {
    return deadline.count() % 1000 == 0 ? std::to_string(deadline.count() / 1000) + " s"
                                        : std::to_string(deadline.count()) + " ms";
}

// The exclusive lock on the file at `lockPath`, taken within `deadline`; the descriptor holds
// it until closed.
FileDescriptor lockWithin(const std::string& lockPath, std::chrono::milliseconds deadline) {
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        throw posixError(errno);
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        return lock;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
        throw posixError(errno);
    }
    // Another writer holds it. A blocking flock is woken when the holder lets go, so writers
    // take turns fairly (retries with pauses could starve one behind a busy other); it waits
    // on a thread of its own, which owns the descriptor from here on and lets the lock go at
    // once if it is taken after the deadline.
    struct Wait {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        int error = 0;
    };
    auto wait = std::make_shared<Wait>();
    const int fd = lock.release();
    std::thread([wait, fd] {
        int error = 0;
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = errno;
                break;
            }
        }
        const std::lock_guard guard(wait->mutex);
        if (wait->abandoned) {
            ::close(fd);
            return;
        }
        wait->done = true;
        wait->error = error;
        wait->finished.notify_one();
    }).detach();
    std::unique_lock guard(wait->mutex);
    if (!wait->finished.wait_for(guard, deadline, [&] { return wait->done; })) {
        wait->abandoned = true;
        throw Error(std::string(domains::posix), ETIMEDOUT,
                    "Another program held the lock on " + lockPath + " for more than " +
                        withinText(deadline) + ".");
    }
    FileDescriptor locked(fd);
    if (wait->error != 0) {
        throw posixError(wait->error);
    }
    return locked;
}

}  // namespace

FilePreferences::FilePreferences(std::filesystem::path directory,
                                 std::chrono::milliseconds lockDeadline)
    : directory_(std::move(directory)), lockDeadline_(lockDeadline) {}

std::filesystem::path FilePreferences::standardDirectory() {
    // Relative values are invalid by the XDG base directory rules and are ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return std::filesystem::path(config) / "orvex";
    }
    return currentUserHome() / ".config" / "orvex";
}

std::filesystem::path FilePreferences::fileFor(std::string_view domain) const {
    return directory_ / (std::string(domain) + ".plist");
}

std::optional<PropertyList> FilePreferences::value(std::string_view domain, std::string_view key) {
    if (!isValidDomain(domain)) {
        return std::nullopt;
    }
    try {
        // Files are only ever replaced whole, so a read needs no lock.
        const auto root = PropertyList::readFile(fileFor(domain));
        if (const auto* found = root.find(key)) {
            return *found;
        }
    } catch (const Error&) {
    }
    return std::nullopt;
}

void FilePreferences::setValue(std::string_view domain, std::string_view key,
                               std::optional<PropertyList> value) {
    requireValidDomain(domain);
    makePrivateDirectory(directory_);
    const auto file = fileFor(domain);
    const FileDescriptor lock = lockWithin(file.string() + ".lock", lockDeadline_);
    auto entries = loadForUpdate(file);
    if (value) {
        entries.insert_or_assign(std::string(key), std::move(*value));
    } else if (const auto found = entries.find(key); found != entries.end()) {
        entries.erase(found);
    }
    replaceAtomically(file, PropertyList(std::move(entries)).serialize(PropertyList::Format::xml));
    // Closing the lock file releases the lock.
}

Preferences& userPreferences() {
    static FilePreferences preferences(FilePreferences::standardDirectory());
    return preferences;
}

}  // namespace orvex
