/*
 * Checks the launcher log and the probe for a free loopback port against real files, processes and
 * sockets. Log tests build a configuration for a home inside a temporary directory, write through
 * log, and examine both the captured standard error and the log file. They cover appending,
 * private modes, links in place of the folder or file, several processes writing at once, and
 * places where the file cannot be written. The port test binds a socket itself and asks the probe
 * before and after closing it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <vector>

#include "config/ConfigFixtures.h"
#include "core/config/ServiceConfiguration.h"
#include "core/shared/LauncherLog.h"
#include "platform/linux/posix/LoopbackPort.h"
#include "platform/linux/posix/PrivateLogWriter.h"

namespace orvex {
namespace {

using testing::agentDefinition;
using testing::makeBundle;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Same layout as the stamps in the log. The fields have fixed widths and run from year to second,
// so comparing two such texts as strings compares their times.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// What a function writes to standard error while it runs.
template <typename Function>
std::string capturedStandardError(Function&& function) {
    // Works on the descriptor and not on a stream object, so output written straight to descriptor
    // 2 is caught as well. The file lives in a directory of its own, apart from the trees the
    // tests inspect.
    TemporaryDirectory directory;
    const auto capture = directory.path() / "stderr";
    // Keeps the real standard error open under another number, so that it can be put back
    // afterwards.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    function();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The text is read into the result before the temporary directory goes out of scope.
    return readFile(capture);
}

// One line of the launcher log, as the programs write it.
void log(const ServiceConfiguration& configuration, std::string_view message) {
    // Writer and log are made anew for each message, so nothing held in these objects links one
    // line to the next.
    PrivateLogWriter writer;
    LauncherLog(configuration.launcherLog(), writer).log(message);
}

class LogAndPortTest : public ::testing::Test {
  protected:
    // The home goes both into the agent definition and to the constructor, and the port travels as
    // text in the definition. The bundle stays at the same place within a test; the default port
    // serves tests that never probe it.
    ServiceConfiguration configuration(const std::filesystem::path& home,
                                       std::int64_t port = 5000) {
        const auto bundle = makeBundle(
            directory.path() / "Orvex.app",
            agentDefinition({{"EMRO_DURABLE_PORT", std::to_string(port)}, {"HOME", home}}));
        return ServiceConfiguration(bundle, nullptr, home);
    }

    TemporaryDirectory directory;
};

TEST_F(LogAndPortTest, LogWritesTimestampedLinesToStandardErrorAndAppendsToTheLauncherLog) {
    const auto config = configuration(directory.path() / "home");
    // Content from before shows that the log is appended to and not started over.
    writeFile(config.launcherLog(), "earlier line\n");

    // Taken before and after the two messages, these times enclose the stamp checked below.
    const auto before = utcNow();
    const auto stderrText = capturedStandardError([&] {
        log(config, "first");
        log(config, "second message");
    });
    const auto after = utcNow();

    const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (first|second message)\n)");
    const std::regex twoLines(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ first\n)"
                              R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ second message\n)");
    // regex_match has to cover the whole text, so an extra line on standard error would fail here.
    EXPECT_TRUE(std::regex_match(stderrText, twoLines)) << stderrText;
    // A stamp such as 2024-02-29T13:05:07Z is 20 characters long.
    const auto stamp = stderrText.substr(0, 20);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(readFile(config.launcherLog()), "earlier line\n" + stderrText);
}

TEST_F(LogAndPortTest, LogCreatesTheLogDirectoryAndFile) {
    // More than one directory level is absent here, so the log has to create the whole chain.
    const auto config = configuration(directory.path() / "fresh/home");
    capturedStandardError([&] { log(config, "hello"); });
    EXPECT_TRUE(readFile(config.launcherLog()).ends_with(" hello\n"));
}

TEST_F(LogAndPortTest, TheLogFolderAndTheLauncherLogAreCreatedPrivateWhateverTheUmask) {
    const auto config = configuration(directory.path() / "fresh/home");
    // Under this mask the usual creation modes 0777 and 0666 would end up as 0755 and 0644, open
    // to others for reading. The mask belongs to the whole process and is therefore put back
    // straight after the call.
    const mode_t saved = ::umask(022);
    capturedStandardError([&] { log(config, "hello"); });
    ::umask(saved);
    const auto mode = [](const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    using std::filesystem::perms;
    EXPECT_EQ(mode(config.logsDirectory()), perms::owner_all);
    EXPECT_EQ(mode(config.launcherLog()), perms::owner_read | perms::owner_write);
}

TEST_F(LogAndPortTest, AnExistingLogFolderAndLogThatOthersMayReadAreTightened) {
    const auto config = configuration(directory.path() / "home");
    std::filesystem::create_directories(config.logsDirectory());
    writeFile(config.launcherLog(), "earlier line\n");
    const auto mode = [](const std::filesystem::path& path) {
        // lstat reports on the path itself, not on what a link there might name. The mask 07777
        // also keeps the set-id and sticky bits, so a stray one would show.
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    };
    struct Case {
        mode_t folder;
        mode_t log;
        mode_t folderAfter;
        mode_t logAfter;
    };
    // Folder and log stay in place between rows; each row sets both modes anew. In the last row
    // the log is read-only, so whether the line arrives depends on privileges, and the modes alone
    // are checked.
    for (const Case& c : std::vector<Case>{{0755, 0644, 0700, 0600},
                                           {0777, 0666, 0700, 0600},
                                           {0750, 0640, 0700, 0600},
                                           // Narrower than private stays as the user made it.
                                           {0700, 0400, 0700, 0400}}) {
        // The modes appear in decimal in a failure: 0755 and 0644 read "493 420".
        SCOPED_TRACE(std::to_string(c.folder) + " " + std::to_string(c.log));
        // chmod is not subject to the umask, so the row starts from exactly the modes it lists.
        ASSERT_EQ(::chmod(config.logsDirectory().c_str(), c.folder), 0);
        ASSERT_EQ(::chmod(config.launcherLog().c_str(), c.log), 0);
        capturedStandardError([&] { log(config, "hello"); });
        EXPECT_EQ(mode(config.logsDirectory()), c.folderAfter);
        EXPECT_EQ(mode(config.launcherLog()), c.logAfter);
    }
}

TEST_F(LogAndPortTest, TighteningNeverChangesWhatALinkNames) {
    const auto config = configuration(directory.path() / "home");
    // Only the parent is created, since the place of the log folder itself must stay free for the
    // link.
    std::filesystem::create_directories(config.logsDirectory().parent_path());
    // The log folder is a link to a shared folder, and in a real folder the log is a link to
    // a shared file: neither shared thing loses its mode.
    const auto sharedFolder = directory.path() / "shared-folder";
    std::filesystem::create_directories(sharedFolder);
    ASSERT_EQ(::chmod(sharedFolder.c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(sharedFolder, config.logsDirectory());
    const auto sharedFile = directory.path() / "shared-file";
    writeFile(sharedFile, "kept\n");
    ASSERT_EQ(::chmod(sharedFile.c_str(), 0644), 0);
    // The log's path leads through the folder link, so this link comes to lie in the shared
    // folder.
    std::filesystem::create_symlink(sharedFile, config.launcherLog());

    capturedStandardError([&] { log(config, "hello"); });
    struct stat status {};
    ASSERT_EQ(::stat(sharedFolder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(sharedFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(sharedFile), "kept\n");
}

TEST_F(LogAndPortTest, ALinkInPlaceOfTheLauncherLogIsNotWrittenThrough) {
    const auto config = configuration(directory.path() / "home");
    std::filesystem::create_directories(config.logsDirectory());
    const auto elsewhere = directory.path() / "elsewhere";
    writeFile(elsewhere, "kept\n");
    std::filesystem::create_symlink(elsewhere, config.launcherLog());
    capturedStandardError([&] { log(config, "not here"); });
    EXPECT_EQ(readFile(elsewhere), "kept\n");
}

TEST_F(LogAndPortTest, ProgramsLoggingAtTheSameTimeLoseNoLine) {
    // Each line is appended where the file ends at the moment it is written; a writer that
    // first looks for the end and then writes overwrites lines written in between.
    const auto config = configuration(directory.path() / "home");
    // Creates the folder and the file before the children start, so they compete over appending
    // and not over creation. This line is the 1 in the count below.
    capturedStandardError([&] { log(config, "first"); });
    constexpr int writers = 4;
    constexpr int lines = 1500;
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must leave through _exit: returning would run the rest of the test and the
        // fixture's cleanup a second time, removing the directory the others still write to.
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            for (int line = 0; line < lines; ++line) {
                log(config, "writer " + std::to_string(writer) + " line " + std::to_string(line));
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    // All children must have ended before the log is read, or lines still to come would be missing
    // from the count.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = readFile(config.launcherLog());
    // 1 + 4 * 1500 = 6001 line feeds; a line overwritten by another process would lower the
    // number.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + writers * lines);
    EXPECT_NE(text.find(" writer 3 line 1499\n"), std::string::npos);
}

TEST_F(LogAndPortTest, LogWithAnUnwritableHomeStillWritesToStandardError) {
    // A home that is a plain file cannot hold directories, whatever the privileges.
    const auto home = directory.path() / "home-file";
    writeFile(home, "not a directory");
    const auto config = configuration(home);

    const auto stderrText = capturedStandardError([&] { log(config, "still reported"); });

    EXPECT_TRUE(stderrText.ends_with("Z still reported\n")) << stderrText;
    EXPECT_EQ(readFile(home), "not a directory");
}

TEST_F(LogAndPortTest, LogWithALauncherLogThatIsADirectoryIsSilent) {
    const auto config = configuration(directory.path() / "home");
    // Puts a directory where the log file belongs, which cannot be opened for writing even by
    // root.
    std::filesystem::create_directories(config.launcherLog());
    const auto stderrText = capturedStandardError([&] { log(config, "only here"); });
    EXPECT_TRUE(stderrText.ends_with("Z only here\n"));
}

TEST_F(LogAndPortTest, PortProbeSeesAReallyBoundSocket) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then tells which, and ntohs
    // turns it into host order for the configuration.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto config = configuration(directory.path() / "home", ntohs(address.sin_port));

    EXPECT_FALSE(loopbackPortIsAvailable(config.port()));
    ::close(listener);
    EXPECT_TRUE(loopbackPortIsAvailable(config.port()));
    // The probe itself holds nothing: asking again gives the same answer.
    EXPECT_TRUE(loopbackPortIsAvailable(config.port()));
}

}  // namespace
}  // namespace orvex
