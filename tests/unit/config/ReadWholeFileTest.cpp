/*
 * Checks what readWholeFile refuses and the largest file it accepts. Each test makes its input in
 * a fresh temporary directory, and failureReading turns a thrown Error into a value, so that
 * domain, code and message can be compared after the call has returned.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>

#include "config/ConfigFixtures.h"
#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"

namespace orvex {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

// The error readWholeFile raises for `path`, or none when it reads it.
std::optional<Error> failureReading(const std::filesystem::path& path) {
    try {
        readWholeFile(path);
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST(ReadWholeFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    TemporaryDirectory directory;
    const auto fifo = directory.path() / "Info.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer opens it, so the read runs on a
    // thread of its own and a blocked one shows as a timeout.
    auto read = std::async(std::launch::async, [&] { return failureReading(fifo); });
    // Far beyond any read of a file: a read still waiting then waits for a writer.
    const bool ended = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) {
        // The writer that ends the wait.
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    // Comes after the writer has been let in, because get() blocks until the read returns and
    // would hang on a reader still waiting.
    const auto failure = read.get();
    ASSERT_TRUE(ended) << "the read waited for a writer";
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->is(domains::posix, EINVAL)) << failure->description();
    EXPECT_EQ(failure->message(), "not a regular file");
}

TEST(ReadWholeFileTest, AFileLargerThanTheCapIsRefusedAndOneAtTheCapIsRead) {
    TemporaryDirectory directory;
    const auto file = directory.path() / "large.plist";
    writeFile(file, "");
    // Growing an empty file with truncate gives it the exact size, reading as zeros, without
    // writing 16 MiB of data.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(maximumWholeFileBytes)), 0);
    EXPECT_EQ(readWholeFile(file).size(), maximumWholeFileBytes);

    // One byte past the cap is the smallest size that must fail.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(maximumWholeFileBytes + 1)), 0);
    const auto failure = failureReading(file);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->is(domains::posix, EFBIG)) << failure->description();
    EXPECT_EQ(failure->message(), "the file is larger than 16 MiB");
}

TEST(ReadWholeFileTest, AMissingFileAndAFolderKeepTheirSystemErrors) {
    TemporaryDirectory directory;
    const auto missing = failureReading(directory.path() / "missing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->is(domains::posix, ENOENT)) << missing->description();
    const auto folder = failureReading(directory.path());
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is(domains::posix, EISDIR)) << folder->description();
}

}  // namespace
}  // namespace orvex
