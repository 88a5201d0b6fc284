#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/diagnostics/LoopbackHttp.h"

namespace orvex {
namespace {

TEST(HttpResponseParse, ReadsStatusAndBodyHoweverTheBodyIsDelimited) {
    struct Case {
        std::string response;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
         "{\"a\":true}\n",
         200, "{\"a\":true}\n"},
        // Content-Length cuts off what follows; the name is case-insensitive.
        {"HTTP/1.1 503 Service Unavailable\r\ncontent-length: 2\r\n\r\n{}extra", 503, "{}"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\n{\"ap\r\nC;ext=1\r\np\":\"x\",\"r\":1\r\n1\r\n}\r\n0\r\n\r\n",
         200, "{\"app\":\"x\",\"r\":1}"},
        {"HTTP/1.0 404 Not Found\r\n\r\nuntil the end", 404, "until the end"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        const auto answer = parseHttpResponse(c.response);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
    }
}

TEST(HttpResponseParse, SaysWhatIsWrongWithAnAnswerItCannotRead) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the connection closed without an answer"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4", "the answer ended inside its header"},
        {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "not an HTTP answer"},
        {"HTTP/1.1 abc\r\n\r\n", "not an HTTP answer"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
         "the answer's body is shorter than its Content-Length"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         "the answer's chunked body is cut short or malformed"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "the answer's chunked body is cut short or malformed"},
    };
    for (const auto& [response, why] : cases) {
        SCOPED_TRACE(response);
        const auto answer = parseHttpResponse(response);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), why);
    }
}

}  // namespace
}  // namespace orvex
