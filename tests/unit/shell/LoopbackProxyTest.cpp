#include <gtest/gtest.h>

#include <string>

#include "platform/linux/http/LoopbackProxy.h"

namespace orvex {
namespace {

TEST(LoopbackProxy, TheLoopbackNamesAreAddedToTheExceptionsOnce) {
    const struct {
        const char* exceptions;
        const char* expected;
    } cases[] = {
        {"", "localhost,127.0.0.1,::1"},
        {"  ", "localhost,127.0.0.1,::1"},
        {".corp.example", ".corp.example,localhost,127.0.0.1,::1"},
        {"intranet, localhost", "intranet, localhost,127.0.0.1,::1"},
        {"127.0.0.1,", "127.0.0.1,localhost,::1"},
        {"::1,127.0.0.1,localhost", "::1,127.0.0.1,localhost"},
        // Not the same entries: a longer name or a network is not the loopback name itself.
        {"localhost.example,127.0.0.0/8", "localhost.example,127.0.0.0/8,localhost,127.0.0.1,::1"},
        // Everything is excepted already.
        {"*", "*"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.exceptions);
        EXPECT_EQ(withLoopbackExceptions(row.exceptions), row.expected);
        EXPECT_EQ(withLoopbackExceptions(withLoopbackExceptions(row.exceptions)), row.expected);
    }
}

}  // namespace
}  // namespace orvex
