/*
 * Runs FilePreferences against real files below a temporary directory, covering persistence per
 * domain, file modes, damaged files, a lock held elsewhere, refused domain names and the standard
 * directory. The fixture gives each test an empty store, and a test that needs an independent view
 * of the same files builds another FilePreferences on that directory. The concurrency test forks
 * writers and a reader, which answer through exit statuses and marker files because a gtest
 * expectation that fails in a child never reaches the parent. The location test stands apart from
 * the fixture, as it changes the process's environment and has to put it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/runtime/Error.h"
#include "platform/linux/preferences/FilePreferences.h"
#include "support/TemporaryDirectory.h"

namespace orvex {
namespace {

using testing::TemporaryDirectory;

constexpr std::string_view domain = "com.quorlan.orvex";

class FilePreferencesTest : public ::testing::Test {
  protected:
    std::filesystem::path storeDirectory() const { return directory.path() / "config/orvex"; }
    // Throws when the store directory does not exist yet, so call it only after something was
    // written there. Nothing is filtered out: lock files and damaged files set aside are listed as
    // well.
    std::set<std::string> filesInStore() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(storeDirectory())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // Truncates and writes in place without taking the store's lock, which suits planting damage
    // and dropping marker files but not changing a store that others are using.
    static void writeFile(const std::filesystem::path& path, std::string_view content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    TemporaryDirectory directory;
    // Must stay declared after `directory`: members are initialised in declaration order, and
    // storeDirectory() reads that one.
    FilePreferences preferences{storeDirectory()};
};

// Runs a function in a child process; its exit status is 0 when it returns true.
template <typename Function>
pid_t inChild(Function&& function) {
    const pid_t pid = ::fork();
    // The child has to leave through _exit. Returning would carry on with the rest of the test in
    // a second process and run the fixture's destructors and exit handlers there too.
    if (pid == 0) {
        // Stays false when the function throws, so an exception in the child counts as failure.
        bool succeeded = false;
        try {
            succeeded = function();
        } catch (...) {
        }
        ::_exit(succeeded ? 0 : 1);
    }
    return pid;
}

// Blocks until the child has ended and reaps it. A child ended by a signal gives -1, which matches
// neither of the statuses 0 and 1 that inChild produces.
int exitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(FilePreferencesTest, ConcurrentWritersKeepEveryKeyAndReadersNeverSeeAPartialFile) {
    constexpr int writesPerProcess = 150;
    const auto file = preferences.fileFor(domain);
    const auto writersDone = directory.path() / "writers-done";

    const auto writer = [&](const char* name) {
        return inChild([&] {
            // Built after the fork, as a separate program would do it, so the two writers can
            // agree only through the files.
            FilePreferences own(storeDirectory());
            for (int i = 0; i < writesPerProcess; ++i) {
                own.setValue(domain, std::string(name) + std::to_string(i), PropertyList(i));
                // Every process also rewrites a key that both share.
                own.setValue(domain, "shared", PropertyList(std::string(name)));
            }
            return true;
        });
    };
    const auto readerReady = directory.path() / "reader-ready";
    const auto readerRead = directory.path() / "reader-read";
    // The reader starts before the writers and spins until the parent creates `writersDone`; each
    // way out of the parent's code below must therefore create that marker before it waits for the
    // reader.
    const pid_t reader = inChild([&] {
        writeFile(readerReady, "");
        // Only reads that saw the writers' work half done count: they were made while a write
        // was under way. A reader that never read then proves nothing.
        int reads = 0;
        while (!std::filesystem::exists(writersDone)) {
            try {
                const auto root = PropertyList::readFile(file);
                const auto* keys = root.dictionary();
                if (keys == nullptr) {
                    return false;
                }
                // The finished file holds 2 * 150 + 1 = 301 keys, so a dictionary of 1 to 300 keys
                // was read midway through the writers' work.
                if (!keys->empty() && keys->size() < 2u * writesPerProcess + 1) {
                    ++reads;
                }
            } catch (const Error& error) {
                // Until the first write there is no file, so ENOENT is expected. Another error,
                // such as one from parsing half a file, is what the test is looking for and fails
                // the reader.
                if (!error.is(domains::posix, ENOENT)) {
                    return false;
                }
            }
        }
        // The exit status only tells success from failure, so the count travels through a file.
        writeFile(readerRead, std::to_string(reads));
        return true;
    });
    // Waiting for the reader keeps the writers from finishing before it has run at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(readerReady) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!std::filesystem::exists(readerReady)) {
        // Ends the reader's loop even if it starts late; without the marker the wait on the next
        // line would never return.
        writeFile(writersDone, "");
        exitStatus(reader);
        FAIL() << "the reader never started";
    }
    const pid_t first = writer("first-");
    const pid_t second = writer("second-");
    EXPECT_EQ(exitStatus(first), 0);
    EXPECT_EQ(exitStatus(second), 0);
    // Written only once both writers have been reaped, so the reader's loop spans their whole run.
    writeFile(writersDone, "");
    EXPECT_EQ(exitStatus(reader), 0) << "a reader saw a file that was not a whole dictionary";
    std::ifstream counted(readerRead);
    // Remains 0 when the reader failed before it wrote its count, which fails the expectation
    // below too.
    int reads = 0;
    counted >> reads;
    EXPECT_GT(reads, 0) << "the reader never read while a write was under way";

    const auto root = PropertyList::readFile(file);
    const auto* stored = root.dictionary();
    // 150 keys from each writer and the one they share. A writer that saved a stale copy over the
    // other's work would leave fewer than 301.
    EXPECT_EQ(stored != nullptr ? stored->size() : 0u, 2u * writesPerProcess + 1);
    for (int i = 0; i < writesPerProcess; ++i) {
        EXPECT_EQ(preferences.value(domain, "first-" + std::to_string(i)), PropertyList(i));
        EXPECT_EQ(preferences.value(domain, "second-" + std::to_string(i)), PropertyList(i));
    }
    // An exact match, so a temporary file left behind or a copy set aside as unreadable fails the
    // test.
    EXPECT_EQ(filesInStore(),
              (std::set<std::string>{"com.quorlan.orvex.plist", "com.quorlan.orvex.plist.lock"}));
}

TEST_F(FilePreferencesTest, ValuesPersistPerDomainAndCanBeRemoved) {
    const PropertyList environment =
        PropertyList::fromStrings({{"EMRO_DURABLE_STATE", "/srv/state"}});
    EXPECT_EQ(preferences.value(domain, "serviceEnvironment"), std::nullopt);

    preferences.setValue(domain, "serviceEnvironment", environment);
    preferences.setValue(domain, "OrvexFullScreen", PropertyList(true));
    preferences.setValue(domain, "OrvexMainWindow", PropertyList("{{0, 0}, {800, 600}}"));
    preferences.setValue("other.domain", "OrvexFullScreen", PropertyList(false));

    // A second object on the same directory has to find the values on disk.
    FilePreferences reopened(storeDirectory());
    EXPECT_EQ(reopened.value(domain, "serviceEnvironment"), environment);
    EXPECT_EQ(reopened.boolValue(domain, "OrvexFullScreen"), true);
    EXPECT_EQ(reopened.boolValue("other.domain", "OrvexFullScreen"), false);
    EXPECT_EQ(reopened.stringValue(domain, "OrvexMainWindow"), "{{0, 0}, {800, 600}}");
    // A string is not converted: asking for it as a boolean gives nothing.
    EXPECT_EQ(reopened.boolValue(domain, "OrvexMainWindow"), std::nullopt);

    // Setting nullopt removes the key. The removal is made through one object and checked through
    // the other, which must not answer from an outdated copy, and the neighbouring key has to
    // survive.
    reopened.setValue(domain, "OrvexFullScreen", std::nullopt);
    EXPECT_EQ(preferences.value(domain, "OrvexFullScreen"), std::nullopt);
    EXPECT_EQ(preferences.value(domain, "serviceEnvironment"), environment);
}

TEST_F(FilePreferencesTest, FilesArePrivateToTheUser) {
    preferences.setValue(domain, "OrvexFullScreen", PropertyList(true));
    struct stat info {};
    ASSERT_EQ(::stat(storeDirectory().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(preferences.fileFor(domain).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FilePreferencesTest, AnUnparsableFileReadsAsEmptyAndIsMovedAsideBeforeTheNextWrite) {
    const auto file = preferences.fileFor(domain);
    const std::string firstDamage = "<plist><dict><key>half";
    const std::string secondDamage = "<plist><array/></plist>";  // valid, but no dictionary

    writeFile(file, firstDamage);
    EXPECT_EQ(preferences.value(domain, "OrvexFullScreen"), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(file), firstDamage.size()) << "reading changed it";

    preferences.setValue(domain, "OrvexFullScreen", PropertyList(true));
    // Overwrites the sound file that the write above produced, which is why OrvexFullScreen is
    // gone further down.
    writeFile(file, secondDamage);
    preferences.setValue(domain, "OrvexNotificationsEnabled", PropertyList(false));

    EXPECT_EQ(preferences.value(domain, "OrvexNotificationsEnabled"), PropertyList(false));
    EXPECT_EQ(preferences.value(domain, "OrvexFullScreen"), std::nullopt);
    // The contents are compared, not the names, whose endings are not fixed here. Both must be
    // present, so setting aside the second file may not replace the first.
    std::multiset<std::string> setAside;
    for (const auto& name : filesInStore()) {
        if (name.starts_with("com.quorlan.orvex.plist.unreadable-")) {
            setAside.insert(readWholeFile(storeDirectory() / name));
        }
    }
    EXPECT_EQ(setAside, (std::multiset<std::string>{firstDamage, secondDamage}));
}

TEST_F(FilePreferencesTest, AWriteGivesUpOnALockThatIsNeverLetGoAndChangesNothing) {
    // This write also creates the lock file; the open below has no O_CREAT and depends on it.
    preferences.setValue(domain, "OrvexFullScreen", PropertyList(true));
    const auto lockPath = preferences.fileFor(domain).string() + ".lock";
    // Another program's lock, held until this test lets it go.
    const int held = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file description, not to the process, so it also holds off
    // a descriptor opened separately within this process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    FilePreferences impatient(storeDirectory(), std::chrono::milliseconds(200));
    // The write runs on its own thread so that the test can bound the wait, and hands its error
    // back as a value to be examined here.
    auto write = std::async(std::launch::async, [&]() -> std::optional<Error> {
        try {
            impatient.setValue(domain, "OrvexFullScreen", PropertyList(false));
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    });
    // Far beyond the deadline: a write still waiting then waits for ever.
    const bool ended = write.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::close(held);
    // The lock is released before this assertion can leave the test: the destructor of a future
    // from std::async waits for its thread, which might still be waiting for the lock.
    ASSERT_TRUE(ended) << "the write still waits for the lock";
    const auto failure = write.get();
    ASSERT_TRUE(failure.has_value()) << "the write went ahead without the lock";
    EXPECT_TRUE(failure->is(domains::posix, ETIMEDOUT)) << failure->description();
    EXPECT_NE(failure->message().find("held the lock on " + lockPath + " for more than 200 ms"),
              std::string::npos)
        << failure->message();
    EXPECT_EQ(preferences.value(domain, "OrvexFullScreen"), PropertyList(true));

    // The given-up wait does not keep the lock once it is free: the next write goes ahead.
    preferences.setValue(domain, "OrvexFullScreen", PropertyList(false));
    EXPECT_EQ(preferences.value(domain, "OrvexFullScreen"), PropertyList(false));
}

TEST_F(FilePreferencesTest, DomainsThatAreNoPlainFileNameAreRefused) {
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(preferences.setValue(bad, "key", PropertyList(true)), Error);
        // Reading under a refused name gives nothing instead of throwing.
        EXPECT_EQ(preferences.value(bad, "key"), std::nullopt);
    }
    // Joined to config/orvex, "../escape" would have ended up as config/escape.plist.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "config/escape.plist"));
}

TEST(FilePreferencesLocationTest, FollowsTheXdgConfigurationDirectory) {
    // A null `old` means the variable was not set before and is unset again.
    const auto restore = [](const char* name, const char* old) {
        old ? ::setenv(name, old, 1) : ::unsetenv(name);
    };
    // Both values are copied because a later setenv may invalidate what getenv returned;
    // afterwards `oldConfig` serves only to tell unset from set.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(FilePreferences::standardDirectory(), "/xdg/config/orvex");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME is ignored, and the directory falls back to .config below HOME,
    // just as when the variable is unset.
    EXPECT_EQ(FilePreferences::standardDirectory(), "/home/someone/.config/orvex");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(FilePreferences::standardDirectory(), "/home/someone/.config/orvex");

    restore("HOME", oldHome.empty() ? nullptr : oldHome.c_str());
    restore("XDG_CONFIG_HOME", oldConfig ? savedConfig.c_str() : nullptr);
}

}  // namespace
}  // namespace orvex
