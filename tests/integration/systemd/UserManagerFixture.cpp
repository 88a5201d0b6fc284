#include "systemd/UserManagerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace orvex::testing_support {

namespace {

class Socket {
  public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

void UserManagerTest::SetUp() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime != nullptr &&
                std::filesystem::exists(std::filesystem::path(runtime) / "systemd/private"))
        << "no user manager: run this test through scripts/with-user-manager.sh";
}

void UserManagerTest::requireBundle() {
    if (!std::filesystem::exists(bundle() / "Contents/Info.plist")) {
        GTEST_SKIP() << "no application bundle at " << bundle()
                     << "; assemble it with scripts/make-bundle.sh " << ORVEX_BINARY_DIR << " "
                     << bundle();
    }
}

std::filesystem::path UserManagerTest::bundle() {
    return std::filesystem::path(ORVEX_BINARY_DIR) / "Orvex.app";
}

std::filesystem::path UserManagerTest::home() {
    const char* value = std::getenv("HOME");
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path("/");
}

std::string UserManagerTest::domain() {
    return "gui/" + std::to_string(::getuid());
}

std::string UserManagerTest::target(const std::string& jobLabel) {
    return domain() + "/" + jobLabel;
}

ChildResult UserManagerTest::launchctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ORVEX_LAUNCHCTL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runChild(argv);
}

std::optional<std::string> UserManagerTest::field(const std::string& printed,
                                                  const std::string& name) {
    const std::string prefix = "\n\t" + name + " = ";
    const auto start = printed.find(prefix);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const auto valueStart = start + prefix.size();
    return printed.substr(valueStart, printed.find('\n', valueStart) - valueStart);
}

bool UserManagerTest::eventually(const std::function<bool()>& condition,
                                 std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

int UserManagerTest::bundlePort(const std::filesystem::path& bundle) {
    const PropertyList definition =
        PropertyList::readFile(bundle / "Contents/Library/LaunchAgents" / plistName);
    const PropertyList* environment = definition.find("EnvironmentVariables");
    const PropertyList* port =
        environment != nullptr ? environment->find("EMRO_DURABLE_PORT") : nullptr;
    const std::string* text = port != nullptr ? port->string() : nullptr;
    return text != nullptr ? std::stoi(*text) : 0;
}

bool UserManagerTest::healthy(int port) {
    Socket socket;
    const sockaddr_in address = loopback(port);
    const timeval timeout{3, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    const std::string request =
        "GET /healthz HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        return false;
    }
    std::string response;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::recv(socket.fd(), buffer, sizeof buffer, 0)) > 0) {
        response.append(buffer, static_cast<std::size_t>(count));
    }
    return response.starts_with("HTTP/1.1 200") &&
           response.find("\"app\":\"emro-durable-app\"") != std::string::npos &&
           response.find("\"ready\":true") != std::string::npos;
}

bool UserManagerTest::portIsFree(int port) {
    Socket socket;
    const int reuse = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in address = loopback(port);
    return ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void UserManagerTest::writeDefinition(const std::filesystem::path& path,
                                      const PropertyList::Dictionary& keys) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << PropertyList(keys).serialize(PropertyList::Format::xml);
}

}  // namespace orvex::testing_support
