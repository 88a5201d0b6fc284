/*
 * Supplies what the systemd integration tests share: a check that the session can run them, the
 * paths of the bundle and the home directory, a way to run launchctl and pick fields from its
 * output, and polling with a time limit. SetUp runs before each test body, so the helpers can take
 * a user manager and a bundle for granted. Paths and ids are read from the environment on each
 * call and are not cached.
 */
#include "systemd/UserManagerFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/LoopbackProbes.h"

namespace orvex::testing_support {

// A session without a manager fails the test, while a bundle that has not been assembled only
// skips it.
void UserManagerTest::SetUp() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime != nullptr &&
                std::filesystem::exists(std::filesystem::path(runtime) / "systemd/private"))
        << "no user manager: run this test through scripts/with-user-manager.sh";
    // In SetUp, a skip ends the test; inside a helper the test would go on and time out.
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
    // The newline and single tab tie the name to the start of a line at the first level. For "pid"
    // the search is for "\n\tpid = ", so a pid line nested one tab deeper is passed over.
    const std::string prefix = "\n\t" + name + " = ";
    const auto start = printed.find(prefix);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const auto valueStart = start + prefix.size();
    // With "\n\tpid = 42\n" this returns "42". If no newline follows, the length becomes very
    // large and substr stops at the end of the text.
    return printed.substr(valueStart, printed.find('\n', valueStart) - valueStart);
}

bool UserManagerTest::eventually(const std::function<bool()>& condition,
                                 std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once and gets a last try after
    // the final pause. The limit does not interrupt a condition that is itself slow, so the total
    // wait can exceed it.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Takes the port from the plist inside the given bundle, so a copy is asked for its own value. A
// missing dictionary, key or string gives 0, while text that does not begin with a number makes
// stoi throw.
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
    return orvex::testing::loopback::healthy(port);
}

bool UserManagerTest::portIsFree(int port) {
    return orvex::testing::loopback::portIsFree(port);
}

void UserManagerTest::writeDefinition(const std::filesystem::path& path,
                                      const PropertyList::Dictionary& keys) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a caller hands its path to launchctl.
    std::ofstream(path) << PropertyList(keys).serialize(PropertyList::Format::xml);
}

}  // namespace orvex::testing_support
