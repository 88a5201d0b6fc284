// What proving the service's listener costs: the check before every request that carries the
// session token (and every health and badge request) reads the kernel's tables of TCP sockets;
// only a socket not proved before costs the look through every process. Run beside a private
// session, whose network has only its own sockets, and with more sockets open, as a busy
// desktop has:
//
//   scripts/with-user-manager.sh BUILD/bench/orvex-bench-listener
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/LoginItemsService.h"
#include "core/platform/PortInspector.h"
#include "core/shared/ServiceListener.h"
#include "platform/linux/services/ProcPortInspector.h"

namespace {

// A socket of this process listening on a free loopback port.
struct ListeningSocket {
    ListeningSocket() {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (descriptor < 0 ||
            ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(descriptor, 16) != 0 ||
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port = ntohs(address.sin_port);
    }
    ~ListeningSocket() { ::close(descriptor); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int descriptor = -1;
    int port = 0;
};

// `count` more sockets in the tables: listeners on other ports.
std::vector<std::unique_ptr<ListeningSocket>> crowd(std::int64_t count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<std::unique_ptr<ListeningSocket>> sockets;
    for (std::int64_t index = 0; index < count; ++index) {
        sockets.push_back(std::make_unique<ListeningSocket>());
    }
    return sockets;
}

// The unit, running in a control group of its own.
constexpr const char* unitGroup = "/app.slice/bench.service";

// The real process file system, except that this process counts as the unit's: a benchmark
// run from a shell is in no unit of its own.
class ThisProcessInTheUnit final : public orvex::PortInspector {
  public:
    std::optional<orvex::PortHolder> holderOf(std::int64_t port) override {
        return real.holderOf(port);
    }
    std::vector<orvex::PortListener> listenersOf(std::int64_t port) override {
        return real.listenersOf(port);
    }
    std::vector<std::string> controlGroupsHolding(std::uint64_t socket) override {
        real.controlGroupsHolding(socket);
        return {unitGroup};
    }

    orvex::ProcPortInspector real;
};

class TheUnit final : public orvex::LoginItemsService {
  public:
    explicit TheUnit(std::string group) : group_(std::move(group)) {}
    bool isAvailable() override { return true; }
    orvex::LoginItemStatus status() override { return orvex::LoginItemStatus::enabled; }
    void registerService() override {}
    void unregister() override {}
    orvex::ServiceActivity activity() override {
        orvex::ServiceActivity activity;
        activity.controlGroup = group_;
        return activity;
    }
    void start() override {}
    void openSettings() override {}

  private:
    std::string group_;
};

// The check before each request while the service holds its port: a socket proved before.
void provedSocket(benchmark::State& state) {
    const auto others = crowd(state.range(0));
    ListeningSocket service;
    ThisProcessInTheUnit inspector;
    TheUnit unit(unitGroup);
    orvex::ServiceListener listener(&inspector, unit, service.port, ::getuid());
    if (!listener.isService()) {
        state.SkipWithError("the socket was not proved");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(listener.check());
    }
}
BENCHMARK(provedSocket)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Another account's socket, or none: refused from the tables alone.
void nothingListening(benchmark::State& state) {
    const auto others = crowd(state.range(0));
    orvex::ProcPortInspector inspector;
    TheUnit unit(unitGroup);
    orvex::ServiceListener listener(&inspector, unit, 1, ::getuid());
    for (auto _ : state) {
        benchmark::DoNotOptimize(listener.check());
    }
}
BENCHMARK(nothingListening)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same check read from the kernel's tables, where the socket diagnostics cannot be asked.
void tablesOnly(benchmark::State& state) {
    const auto others = crowd(state.range(0));
    ListeningSocket service;
    orvex::ProcPortInspector inspector("/proc", ::getuid());
    for (auto _ : state) {
        benchmark::DoNotOptimize(inspector.listenersOf(service.port));
    }
}
BENCHMARK(tablesOnly)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A new socket: the look through every process for the one that holds it. Once per start of
// the service, and at each request while a program of the user's outside the unit holds it.
void newSocket(benchmark::State& state) {
    ListeningSocket service;
    orvex::ProcPortInspector inspector;
    const auto socket = inspector.listenersOf(service.port).at(0).socket;
    for (auto _ : state) {
        benchmark::DoNotOptimize(inspector.controlGroupsHolding(socket));
    }
}
BENCHMARK(newSocket)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
