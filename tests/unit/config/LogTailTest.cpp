#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/config/LogTail.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;

namespace {

TEST(LogTail, KeepsTheLastLinesOfWhateverTheFileHolds) {
    struct Case {
        std::string name;
        std::string content;
        std::size_t count;
        std::string tail;
    };
    const std::string longLine(70 * 1024, 'x');
    const std::vector<Case> cases = {
        {"more lines than asked", "a\nb\nc\nd\n", 2, "c\nd\n"},
        {"fewer lines than asked", "a\nb\n", 20, "a\nb\n"},
        {"an unfinished last line", "a\nb\nc", 2, "b\nc\n"},
        {"empty lines count", "a\n\n\nb\n", 3, "\n\nb\n"},
        {"an empty file", "", 5, ""},
        // Only the end of a huge file is read; the cut first line is dropped.
        {"a line longer than the read", longLine + "\nend\n", 5, "end\n"},
    };
    orvex::testing::TemporaryDirectory directory;
    for (const auto& [name, content, count, tail] : cases) {
        SCOPED_TRACE(name);
        const auto file = directory.path() / "service.log";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(lastLines(file, count), tail);
    }
    EXPECT_EQ(lastLines(directory.path() / "missing.log", 5), "");
}

}  // namespace
