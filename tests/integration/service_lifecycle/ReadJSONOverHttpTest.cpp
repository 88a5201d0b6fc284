/*
 * Sends real HTTP requests over loopback sockets to check which responses become JSON, which
 * become errors and when a request gives up. Most tests register an answer on the loopback server
 * and read a path through the application's supervisor. Tests that need a body without an end, or
 * a port without a server, hand a request straight to the session and wait for its callback.
 * Client and callbacks run on the GLib loop in the test's thread, so nothing arrives unless the
 * loop is iterated, while the streaming server has a thread of its own.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/app/OrvexApplication.h"
#include "platform/linux/glib/GLibEventLoop.h"
#include "platform/linux/http/SoupHttpClient.h"
#include "support/AppOverFakes.h"
#include "support/HeldPort.h"
#include "support/LoopbackServer.h"
#include "support/RunningTask.h"
#include "support/TemporaryDirectory.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

// The JSON reader of an application whose session is the real one, on the GLib loop, against a
// loopback server.
class ReadJSONOverHttpTest : public ::testing::Test,
                             protected AppOverFakes<GLibEventLoop, SoupHttpClient> {
  protected:
    // The members are initialised before this body runs, so the server already has its port and
    // the directory exists when the bundle is written with both.
    ReadJSONOverHttpTest() {
        makeApp(ServiceConfiguration(writeBundle(directory.path(), server.port()), &preferences,
                                     directory.path() / "home"));
    }

    std::shared_ptr<RunningTask<nlohmann::json>> read(const std::string& path) {
        // Starts the read and iterates the loop until it finishes, for at most 60 s of real time.
        // The result holds either an error or a value, so callers check the error before they use
        // the value.
        auto running = startTask(loop, app->supervisor().readJSON(path));
        EXPECT_TRUE(loop.iterateUntil([&] { return running->finished; }, std::chrono::seconds(60)));
        return running;
    }

    LoopbackServer server;
    TemporaryDirectory directory;
};

bool isBadServerResponse(const std::optional<Error>& error) {
    // No error at all gives false, so a read that unexpectedly succeeds fails the expectation
    // instead of dereferencing an empty optional.
    return error && error->is(domains::url, static_cast<int>(UrlError::badServerResponse));
}

// A server for one request that answers 200 with a chunked JSON body and then either keeps
// sending (at most 256 MiB, or until the client goes) or sends nothing more until the client
// goes.
class StreamingServer {
  public:
    enum class Body { endless, stalled };

    explicit StreamingServer(Body body) {
        // Started in the constructor's body, when the port and the atomics that the thread uses
        // are already initialised.
        thread_ = std::thread([this, body] { serve(body); });
    }
    // Shutting the sockets down wakes the thread from a blocking accept, receive or send. Without
    // that the join could wait forever, for example when no client ever connected.
    ~StreamingServer() {
        ::shutdown(port_.descriptor(), SHUT_RDWR);
        if (const int connection = connection_.load(); connection >= 0) {
            ::shutdown(connection, SHUT_RDWR);
        }
        thread_.join();
    }
    StreamingServer(const StreamingServer&) = delete;
    StreamingServer& operator=(const StreamingServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_.port()) + "/"; }
    std::size_t sent() const { return sent_.load(); }
    // The client closed the connection.
    bool clientGone() const { return gone_.load(); }

  private:
    void serve(Body body) {
        const int connection = ::accept4(port_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        connection_ = connection;
        std::string request;
        char buffer[4096];
        // The request may arrive in several pieces, so they are collected until the blank line
        // that ends the headers. A closed or failed connection ends the loop as well.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(count));
        }
        // A text counts as written only when all of it was taken. MSG_NOSIGNAL turns writing to a
        // closed connection into an error result; otherwise SIGPIPE would end the whole test
        // program.
        const auto write = [&](const std::string& text) {
            return ::send(connection, text.data(), text.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(text.size());
        };
        // Opens a JSON string that is never closed, so everything sent after it is still a valid
        // beginning of an object and the client cannot reject it as malformed.
        const std::string opening = "{\"pad\":\"";
        // The zero-length chunk that would end the body is never sent, so the client cannot take
        // the response for complete.
        bool open = write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n" +
            chunk(opening));
        if (body == Body::endless) {
            const std::string piece = chunk(std::string(64 * 1024, 'x'));
            // The bound is 4096 pieces of 64 KiB. It keeps the test finite if the client reads on
            // without a limit.
            while (open && sent_ < (std::size_t{256} << 20)) {
                open = write(piece);
                sent_ += 64 * 1024;
            }
        }
        // Stalled, or done: wait for the client to go.
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        // Reached once receiving reports the end of the connection or an error. The sending loop
        // is over by then, so whoever sees this flag also sees the final count of sent bytes.
        gone_ = true;
        // Cleared before the close, so that the destructor does not pick up a descriptor number
        // that is already closed.
        connection_ = -1;
        ::close(connection);
    }

    // Frames data as one HTTP chunk: its size in hexadecimal, a line break, the data and another
    // line break. The 8 characters of the opening get the size line "8", a 64 KiB piece gets
    // "10000".
    static std::string chunk(const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    }

    HeldPort port_;
    // Written by the server's thread and read by the test's, hence atomic, like the two below. The
    // value -1 means that there is no connection to shut down.
    std::atomic<int> connection_{-1};
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> gone_{false};
    std::thread thread_;
};

TEST_F(ReadJSONOverHttpTest, A200ObjectIsReturned) {
    server.answer("/healthz", 200, R"({"app":"emro-durable-app","ready":true})");
    const auto running = read("healthz");
    ASSERT_FALSE(running->error) << running->error->description();
    EXPECT_EQ((*running->value)["app"], "emro-durable-app");
    EXPECT_EQ(server.requestLines().at(0), "GET /healthz HTTP/1.1");
}

TEST_F(ReadJSONOverHttpTest, AProxyForTheWholeSessionIsNotUsedForTheService) {
    // A proxy that nobody answers, for every scheme and no exceptions.
    constexpr const char* variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : variables) {
        g_setenv(name, "http://127.0.0.1:9", TRUE);
    }
    // An exception list inherited from the environment could exempt loopback addresses, and the
    // test would then pass without proving anything.
    g_unsetenv("no_proxy");
    g_unsetenv("NO_PROXY");
    server.answer("/healthz", 200, R"({"ready":true})");
    const auto running = read("healthz");
    // Removed before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the variables set for later tests in this process.
    for (const char* name : variables) {
        g_unsetenv(name);
    }
    ASSERT_FALSE(running->error) << running->error->description();
    EXPECT_EQ((*running->value)["ready"], true);
}

TEST_F(ReadJSONOverHttpTest, NestedPathsAreAppendedToTheOrigin) {
    server.answer("/api/native/badge", 200, R"({"count":2})");
    const auto running = read("api/native/badge");
    ASSERT_FALSE(running->error);
    EXPECT_EQ((*running->value)["count"], 2);
}

TEST_F(ReadJSONOverHttpTest, OtherStatusesAndArraysAreBadServerResponses) {
    // The 500 carries a valid object, so only its status can get it refused, while the list has
    // the right status and only its shape is wrong.
    server.answer("/no-content", 204, "");
    server.answer("/failing", 500, R"({"ready":true})");
    server.answer("/list", 200, R"([{"ready":true}])");
    EXPECT_TRUE(isBadServerResponse(read("no-content")->error));
    EXPECT_TRUE(isBadServerResponse(read("failing")->error));
    EXPECT_TRUE(isBadServerResponse(read("list")->error));
}

TEST_F(ReadJSONOverHttpTest, MalformedAndBareBodiesAreTheParsersError) {
    server.answer("/malformed", 200, R"({"ready":)");
    // Unlike the list above, a bare value is reported in the parser's error domain and not as a
    // bad server response.
    server.answer("/bare", 200, "true");
    for (const std::string path : {"malformed", "bare"}) {
        SCOPED_TRACE(path);
        const auto running = read(path);
        ASSERT_TRUE(running->error);
        EXPECT_EQ(running->error->domain(), domains::json);
    }
}

TEST_F(ReadJSONOverHttpTest, ABodyOverTheLimitIsABadServerResponse) {
    // Valid JSON objects, so only the size tells them apart.
    const auto padded = [](std::size_t size) {
        // The frame is 10 characters long, so a size of 4194304 takes 4194294 times x. A size
        // below 10 would wrap around in the unsigned subtraction.
        const std::string frame = R"({"pad":""})";
        return R"({"pad":")" + std::string(size - frame.size(), 'x') + R"("})";
    };
    server.answer("/largest", 200, padded(HttpClient::maximumBodyBytes));
    server.answer("/larger", 200, padded(HttpClient::maximumBodyBytes + 1));
    const auto larger = read("larger");
    EXPECT_TRUE(isBadServerResponse(larger->error))
        << (larger->error ? larger->error->description() : "read");
    // The server answers one connection at a time: the next answer comes only once the
    // refused body's connection was dropped rather than kept open unread.
    const auto largest = read("largest");
    ASSERT_FALSE(largest->error) << largest->error->description();
    EXPECT_EQ((*largest->value)["pad"].get<std::string>().size(),
              HttpClient::maximumBodyBytes - 10);
    EXPECT_EQ(HttpClient::maximumBodyBytes, std::size_t{4} << 20);
}

TEST_F(ReadJSONOverHttpTest, AnEndlessBodyFailsOnceItPassesTheLimitWithoutWaitingForItsEnd) {
    StreamingServer endless(StreamingServer::Body::endless);
    HttpRequest request;
    request.url = endless.url();
    // Stays empty until the callback has run, which is what the loop waits for. The callback
    // refers to this local, so it must not run after the test has returned.
    std::optional<Outcome<HttpResponse>> answer;
    session.send(request, [&](Outcome<HttpResponse> outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(loop.iterateUntil([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(*answer);
    // Not the time-out: reading stops at the limit, and the connection is dropped.
    EXPECT_TRUE(isBadServerResponse(answer->error())) << answer->error().description();
    EXPECT_TRUE(loop.iterateUntil([&] { return endless.clientGone(); }, std::chrono::seconds(60)));
    // Less than the server's own bound means that it stopped because the client left, not because
    // it had nothing more to send.
    EXPECT_LT(endless.sent(), std::size_t{256} << 20);
}

TEST_F(ReadJSONOverHttpTest, ABodyThatStopsComingTimesOutAndLeavesTheLoopFree) {
    StreamingServer stalled(StreamingServer::Body::stalled);
    HttpRequest request;
    request.url = stalled.url();
    std::optional<Outcome<HttpResponse>> answer;
    session.send(request, [&](Outcome<HttpResponse> outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(loop.iterateUntil([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(answer->error().is(domains::url, static_cast<int>(UrlError::timedOut)))
        << answer->error().description();
    // Reporting the time-out is not enough: the connection has to be closed too, or the server's
    // thread would still be waiting in its receive.
    EXPECT_TRUE(loop.iterateUntil([&] { return stalled.clientGone(); }, std::chrono::seconds(60)));
    // The loop still runs: the next exchange is answered.
    server.answer("/healthz", 200, R"({"ready":true})");
    const auto next = read("healthz");
    EXPECT_FALSE(next->error);
}

TEST_F(ReadJSONOverHttpTest, ARefusedConnectionCannotConnect) {
    // A port that was just free: nothing listens there.
    const auto closed = [] {
        // The port number is copied out before the holder is destroyed at the end of the lambda,
        // which frees the port again.
        HeldPort gone;
        return gone.port();
    }();
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closed) + "/healthz";
    std::optional<Outcome<HttpResponse>> answer;
    session.send(request, [&](Outcome<HttpResponse> outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(loop.iterateUntil([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(answer->error().is(domains::url, static_cast<int>(UrlError::cannotConnectToHost)))
        << answer->error().description();
}

TEST_F(ReadJSONOverHttpTest, AServerThatNeverAnswersTimesOutAfterAboutThreeSeconds) {
    const auto started = std::chrono::steady_clock::now();
    // No answer is registered for this path, so the request reaches the server and gets no
    // response.
    const auto running = read("silent");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(running->error);
    EXPECT_TRUE(running->error->is(domains::url, static_cast<int>(UrlError::timedOut)))
        << running->error->description();
    // Generous bounds: never before the time-out, and well before a minute's default.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 30s);
    // One request line shows that the server did receive the request and that the client did not
    // repeat it after the time-out.
    EXPECT_EQ(server.requestLines().size(), 1u);
}

}  // namespace
