/*
 * Checks reading the end of a log file and splitting text into its last lines. The file tests
 * write real files, or a pipe, and call fileTail; the last one passes plain strings to lastLines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "core/config/LogTail.h"
#include "core/runtime/Error.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;
using ::testing::ElementsAre;

namespace {

TEST(LogTail, ReadsTheEndOfAFileWithoutACutFirstLine) {
    struct Case {
        std::string name;
        std::string content;
        std::size_t bytes;
        std::string tail;
    };
    // The last 9 bytes of the second row are "e", a line feed and "second" with its line feed; the
    // cut line's rest is dropped. In the third row the cut falls exactly on a line start, so
    // nothing may be dropped.
    const std::vector<Case> cases = {
        {"the whole of a small file", "a\nb\n", 100, "a\nb\n"},
        {"a cut through a line drops its rest", "first line\nsecond\n", 9, "second\n"},
        {"a cut right after a line feed keeps the next line", "ab\ncd\n", 3, "cd\n"},
        {"an unfinished last line is kept", "a\nb", 100, "a\nb"},
        {"no line feed in the part read", std::string(100, 'x'), 10, ""},
        {"an empty file", "", 10, ""},
    };
    orvex::testing::TemporaryDirectory directory;
    for (const auto& [name, content, bytes, tail] : cases) {
        SCOPED_TRACE(name);
        const auto file = directory.path() / "service.log";
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(fileTail(file, bytes), tail);
    }
}

TEST(LogTail, AMissingFileOrAPipeIsAnErrorNotAWait) {
    orvex::testing::TemporaryDirectory directory;
    try {
        fileTail(directory.path() / "missing.log", 10);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOENT));
    }
    // Nobody opens this pipe for writing, so an ordinary blocking open for reading would hang the
    // test.
    const auto pipe = directory.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_THROW(fileTail(pipe, 10), Error);
}

TEST(LogTail, LastLinesCountsLinesAsAFileHoldsThem) {
    EXPECT_THAT(lastLines("", 50), ElementsAre());
    EXPECT_THAT(lastLines("\n", 50), ElementsAre());
    EXPECT_THAT(lastLines("a", 50), ElementsAre("a"));
    EXPECT_THAT(lastLines("a\n", 50), ElementsAre("a"));
    // One closing line feed ends the last line and adds no empty one, so this text has four lines,
    // not five.
    EXPECT_THAT(lastLines("a\n\nb\n\n", 50), ElementsAre("a", "", "b", ""));
    EXPECT_THAT(lastLines("a\nb\nc\nd", 2), ElementsAre("c", "d"));
    EXPECT_THAT(lastLines("a\nb\nc\nd\n", 0), ElementsAre());
}

}  // namespace
