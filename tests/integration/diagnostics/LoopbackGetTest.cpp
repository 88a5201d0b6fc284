#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/diagnostics/LoopbackHttp.h"
#include "support/HeldPort.h"
#include "support/LoopbackServer.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::HeldPort;
using testing::LoopbackServer;

TEST(LoopbackGet, AsksTheServiceWithItsHostAndReadsTheAnswer) {
    LoopbackServer server;
    server.answer("/healthz", 200, R"({"app":"emro-durable-app","ready":true})");
    const auto answer = loopbackGet(server.port(), "/healthz", 30s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"app":"emro-durable-app","ready":true})");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].line, "GET /healthz HTTP/1.1");
    EXPECT_EQ(server.requests()[0].headers.at("host"),
              "127.0.0.1:" + std::to_string(server.port()));
}

TEST(LoopbackGet, ReadsStatusAndBodyHoweverTheBodyIsDelimited) {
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
        const LoopbackServer server(LoopbackServer::Raw{c.response});
        const auto answer = loopbackGet(server.port(), "/healthz", 30s);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
    }
}

TEST(LoopbackGet, AnAnswerItCannotReadIsAFailure) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::vector<std::string> cases = {
        "SSH-2.0-OpenSSH_9.2\r\n\r\n",
        "HTTP/1.1 abc\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
        chunked + "5\r\nab",
    };
    for (const auto& response : cases) {
        SCOPED_TRACE(response);
        const LoopbackServer server(LoopbackServer::Raw{response});
        const auto answer = loopbackGet(server.port(), "/healthz", 30s);
        ASSERT_FALSE(answer) << "HTTP " << answer->status << ": " << answer->body;
        EXPECT_FALSE(answer.error().empty());
    }
}

TEST(LoopbackGet, AChunkSizeAtTheTopOfTheRangeIsNoBodyAndNeverEndsTheProcess) {
    // A size plus the line end after its chunk wraps around to a small number.
    for (const char* size : {"fffffffffffffffe", "ffffffffffffffff", "10000000000000000"}) {
        SCOPED_TRACE(size);
        const LoopbackServer server(LoopbackServer::Raw{
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
            "\r\n{\"app\":\"emro-durable-app\",\"ready\":true}\r\n0\r\n\r\n"});
        const auto answer = loopbackGet(server.port(), "/healthz", 30s);
        // Nothing behind a size that no body can have is taken as the answer.
        EXPECT_TRUE(!answer || answer->body.empty()) << answer->body;
    }
}

TEST(LoopbackGet, ABodyLargerThanAnyHealthAnswerIsRefused) {
    const std::string piece(64 * 1024, 'x');
    std::string chunks;
    for (int count = 0; count < 20; ++count) {
        chunks += "10000\r\n" + piece + "\r\n";
    }
    const LoopbackServer server(LoopbackServer::Raw{
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n"});
    const auto answer = loopbackGet(server.port(), "/healthz", 30s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the answer is larger than 1 MiB");
}

TEST(LoopbackGet, ANonAnswerEndsAtTheDeadlineAndARefusalAtOnce) {
    // The server accepts and never answers.
    LoopbackServer silent(
        [](const LoopbackServer::Request&) { return std::optional<LoopbackServer::Answer>(); });
    const auto unanswered = loopbackGet(silent.port(), "/healthz", 300ms);
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), "no complete answer within 300 ms");

    std::uint16_t closedPort = 0;
    {
        const HeldPort held;
        closedPort = held.port();
    }
    const auto refused = loopbackGet(closedPort, "/healthz", 30s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Connection refused");
}

}  // namespace
}  // namespace orvex
