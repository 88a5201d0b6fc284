/*
 * Starts real node programs that listen on free ports and checks how ProcPortInspector identifies
 * them and how portHolderDescription words the result. A Listener spawns its program, learns the
 * port from the program's output and kills it when the test ends. The cases cover IPv4 and IPv6,
 * the service of another bundle, another user's program and a port that has been let go. They need
 * node on PATH, and one of them runs only as root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/service_lifecycle/PortHolderDescription.h"
#include "platform/linux/services/ProcPortInspector.h"
#include "support/TemporaryDirectory.h"

extern char** environ;

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

// Does not exist, so none of the listeners started here can belong to it.
const std::filesystem::path ownBundle = "/nonexistent/Orvex.app";

// The script every listener runs: listens on a free port of the address given as its last
// argument and prints the port once it listens.
constexpr const char* listenScript =
    "const net = require('node:net');"
    "const server = net.createServer();"
    "server.listen(0, process.argv[process.argv.length - 1],"
    "  () => console.log(server.address().port));";

// Returns the path with symbolic links resolved, so that it can be compared with the executable
// the inspector reports for a running process.
std::filesystem::path systemNode() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    // With "/usr/bin:/bin" the first round tries /usr/bin/node and leaves "/bin"; the second finds
    // no colon, tries /bin/node and leaves nothing, which ends the loop.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(rest.substr(0, colon)) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return std::filesystem::canonical(candidate);
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    throw std::runtime_error("node is not on PATH");
}

// A program that listens on a port until the test ends; the port is read from its output.
class Listener {
  public:
    // Returns only once the program has printed its port, and so is listening. Failing to start,
    // or to report a port within about 30 s, throws.
    explicit Listener(const std::vector<std::string>& argv) {
        std::array<int, 2> ends{};
        // With O_CLOEXEC the program inherits neither end of the pipe as such; only the duplicate
        // made as its standard output stays open, since dup2 clears the flag.
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        std::vector<char*> pointers;
        for (const auto& argument : argv) {
            pointers.push_back(const_cast<char*>(argument.c_str()));
        }
        pointers.push_back(nullptr);
        // posix_spawnp searches PATH for a bare name such as "node" and returns an error number,
        // so anything but 0 is a failure.
        const int spawned =
            ::posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The port may arrive in pieces, so reading goes on to the line's end. Polling in steps of
        // 100 ms keeps a silent program from blocking past the deadline.
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{ends[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[64];
            const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
            // The parent has closed its own write end, so a program that exits without printing is
            // seen here as end of file instead of using up the deadline.
            if (count <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(ends[0]);
        // atoi gives 0 for an empty or non-numeric line, which the check below treats as no port.
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) {
            // A constructor that throws gets no destructor call, so the child has to be ended
            // here.
            stop();
            throw std::runtime_error(argv[0] + " did not report a port: " + line);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { stop(); }

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

    // Can be called again: clearing `pid_` makes the destructor's call do nothing after an
    // explicit stop. The check matters because kill with pid 0 would signal the test's whole
    // process group. Waiting reaps the child, so no zombie is left.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
};

class PortHolderTest : public ::testing::Test {
  protected:
    // <directory>/Other/Orvex.app laid out as a development bundle: its runtime a symbolic
    // link to the system's, its service a script that listens.
    std::filesystem::path otherBundle() {
        const auto bundle = directory.path() / "Other/Orvex.app";
        const auto resources = bundle / "Contents/Resources";
        std::filesystem::create_directories(resources / "node/bin");
        std::filesystem::create_directories(resources / "service");
        std::filesystem::create_symlink(systemNode(), resources / "node/bin/node");
        // An .mjs file is an ES module and has no `require`, which the listening script uses, so
        // one is created first.
        std::ofstream(resources / "service/server.mjs")
            << "import { createRequire } from 'node:module';"
               "const require = createRequire(import.meta.url);"
            << listenScript;
        std::ofstream(bundle / "Contents/Info.plist") << "<plist><dict/></plist>";
        return bundle;
    }

    TemporaryDirectory directory;
    ProcPortInspector inspector;
};

TEST_F(PortHolderTest, AProgramListeningOnIPv4OrIPv6IsNamedByItsNameAndPid) {
    // The inspector is given a port without an address, so it has to find listeners of both
    // families.
    for (const std::string address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        Listener listener({"node", "-e", listenScript, address});
        const auto holder = inspector.holderOf(listener.port());
        ASSERT_TRUE(holder);
        ASSERT_TRUE(holder->process);
        EXPECT_EQ(holder->process->pid, listener.pid());
        EXPECT_EQ(holder->process->executable, systemNode());
        EXPECT_EQ(portHolderDescription(*holder, ownBundle),
                  "node (pid " + std::to_string(listener.pid()) + ")");
    }
}

// The kernel's socket diagnostics, asked for one port, see what its tables show.
TEST_F(PortHolderTest, TheKernelsAnswerForOnePortIsWhatItsTablesShow) {
    // A second inspector, given the /proc directory and the user explicitly, to compare with the
    // default one.
    ProcPortInspector tables("/proc", ::getuid());
    // "::" adds a listener on the wildcard address to the two loopback ones.
    for (const std::string address : {"127.0.0.1", "::1", "::"}) {
        SCOPED_TRACE(address);
        Listener listener({"node", "-e", listenScript, address});
        const auto fromKernel = inspector.listenersOf(listener.port());
        ASSERT_EQ(fromKernel.size(), 1u);
        EXPECT_EQ(fromKernel[0].owner, ::getuid());
        EXPECT_EQ(fromKernel, tables.listenersOf(listener.port()));
        EXPECT_EQ(inspector.controlGroupsHolding(fromKernel[0].socket).size(), 1u)
            << "held by the listener alone";
    }
    // Relies on nothing on the machine listening on port 1.
    EXPECT_EQ(inspector.listenersOf(1), std::vector<PortListener>{});
}

TEST_F(PortHolderTest, TheServiceOfAnotherBundleIsNamedWithThatBundle) {
    const auto bundle = otherBundle();
    const auto resources = bundle / "Contents/Resources";
    for (const std::string address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        // The runtime is a symbolic link to the system's node, so the resolved executable lies
        // outside the bundle and cannot show which bundle it serves. The option ahead of the
        // script means the script is not the first argument, and the address comes last, where the
        // script looks for it.
        Listener listener({(resources / "node/bin/node").string(), "--conditions=source",
                           (resources / "service/server.mjs").string(), address});
        const auto holder = inspector.holderOf(listener.port());
        ASSERT_TRUE(holder);
        EXPECT_EQ(portHolderDescription(*holder, ownBundle),
                  "node (pid " + std::to_string(listener.pid()) +
                      "), another copy of Orvex's service at " + bundle.string());
        // Seen from that bundle itself, the same process is its own service.
        EXPECT_EQ(portHolderDescription(*holder, bundle),
                  "node (pid " + std::to_string(listener.pid()) + "), Orvex's own service at " +
                      bundle.string() + ", still running");
    }
}

TEST_F(PortHolderTest, AnotherUsersListenerIsAnotherProgram) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to start a program as another user";
    }
    // setpriv changes the user and then replaces itself with node, so the listener keeps the pid
    // that was spawned and stop() reaches it.
    Listener listener({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "node", "-e",
                       listenScript, "127.0.0.1"});
    const auto holder = inspector.holderOf(listener.port());
    ASSERT_TRUE(holder);
    // The holder is present because the port is taken, but its process is left out, and the
    // description falls back to a general wording.
    EXPECT_FALSE(holder->process) << "root sees it, but it is not this user's to name";
    EXPECT_EQ(portHolderDescription(*holder, ownBundle), "another program");
}

TEST_F(PortHolderTest, APortNobodyListensOnAnyMoreHasNoHolder) {
    Listener listener({"node", "-e", listenScript, "127.0.0.1"});
    const int port = listener.port();
    // Shows that the port was found while it was held; without this, the empty answer at the end
    // would prove nothing.
    ASSERT_TRUE(inspector.holderOf(port));
    listener.stop();
    // The socket is closed with the process, which has been reaped; poll all the same.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (inspector.holderOf(port) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(inspector.holderOf(port), std::nullopt);
}

}  // namespace
