#include <gtest/gtest.h>

#include <chrono>
#include <optional>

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
