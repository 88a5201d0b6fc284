/*
 * Checks that files written for the user end up private and in the right place, even where links
 * or open folders are in the way. The tests cover the atomic file writer, the log files that come
 * with a unit, and the help page that openSettings writes and opens. They work in temporary
 * folders, and the help page tests also redirect HOME and the XDG variables for their duration,
 * because those variables decide where the page goes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "core/config/AgentDefinition.h"
#include "core/config/PropertyList.h"
#include "platform/linux/systemd/ServiceUnit.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "platform/linux/systemd/UserManager.h"
#include "support/TemporaryDirectory.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without an exception.
std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Looks at the entry itself and does not follow a link, so a link cannot borrow the mode of its
// target. The mask keeps the nine permission bits and drops set-user-id and the like.
fs::perms mode(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

// Environment variables set (or, with nothing, removed) for one test, restored afterwards.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(std::map<std::string, std::optional<std::string>> values) {
        for (const auto& [name, value] : values) {
            // The old value is copied before it is changed, because the pointer from getenv may no
            // longer hold after setenv or unsetenv.
            const char* before = std::getenv(name.c_str());
            // A variable that did not exist is remembered as nothing, so the destructor removes it
            // again and does not leave it set to an empty string.
            saved_[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            set(name, value);
        }
    }
    // A copy would restore the same variables a second time, possibly over values set in between.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        // Nothing and an empty string differ here: the first removes the variable, the second sets
        // it to empty.
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PrivateFiles, AFileIsNeverWrittenThroughALinkPlantedBesideIt) {
    TemporaryDirectory directory;
    const fs::path victim = directory.path() / "victim";
    write(victim, "kept\n");
    // Where the temporary sibling used to be made: a name anyone could predict.
    const fs::path page = directory.path() / "page.html";
    fs::create_symlink(victim, directory.path() / (".page.html." + std::to_string(::getpid())));

    writeFileAtomically(page, "new page\n");

    // Had the writer opened the planted name, the text would have gone through the link and
    // replaced "kept".
    EXPECT_EQ(read(victim), "kept\n");
    // The page must be a file of its own; moving the link into place would also make the new text
    // readable under that name.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(page)));
    EXPECT_EQ(read(page), "new page\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "the victim, the planted link and the page; no leftovers";
}

TEST(PrivateFiles, AUnitsLogFolderAndLogsAreCreatedPrivate) {
    TemporaryDirectory directory;
    const fs::path logs = directory.path() / "home/Library/Logs/Orvex";
    // Only the error path is given. Standard output falls back to the default folder, in a log
    // named after the label, so the unit covers both a default and an explicit log location.
    const ServiceUnit unit = ServiceUnit::fromDefinition(
        AgentDefinition::read(PropertyList(PropertyList::Dictionary{
            {"Label", "local.private-logs"},
            {"ProgramArguments", PropertyList::Array{"/bin/true"}},
            {"StandardErrorPath", (directory.path() / "home/errors/job.err").string()}})),
        JobOrigin{directory.path() / "local.private-logs.plist", std::nullopt, std::nullopt},
        UnitDefaults{logs, "/usr/bin:/bin"});
    // Under this mask, ordinary creation would give folders 755 and files 644. The 700 and 600
    // expected below must therefore come from the writer and not from the tester's own umask,
    // which is put back before any check can fail.
    const mode_t saved = ::umask(022);
    const fs::path file = writeUnitFile(unit, directory.path() / "units");
    ::umask(saved);
    EXPECT_TRUE(fs::exists(file));
    using fs::perms;
    // Neither folder existed before writeUnitFile ran, so both are its own work.
    for (const fs::path& folder : {logs, directory.path() / "home/errors"}) {
        EXPECT_EQ(mode(folder), perms::owner_all) << folder;
    }
    for (const fs::path& log :
         {logs / "local.private-logs.log", directory.path() / "home/errors/job.err"}) {
        EXPECT_EQ(mode(log), perms::owner_read | perms::owner_write) << log;
    }
}

class HelpPageTest : public ::testing::Test {
  protected:
    // The page openSettings wrote, by the address it opened; nothing when it opened none.
    std::optional<fs::path> openSettings() {
        // The callback is the only source of the page's path. It stays empty when no address is
        // opened, which is how a refusal shows.
        std::optional<fs::path> opened;
        SystemdLoginItems items(directory.path() / "Orvex.app", "com.quorlan.orvex.service.plist",
                                [&](const std::string& url) { opened = url.substr(7); });
        items.openSettings();
        return opened;
    }

    // Must stay above home, which is initialised from it: members are built in the order they are
    // declared.
    TemporaryDirectory directory;
    const fs::path home = directory.path() / "home";
};

TEST_F(HelpPageTest, WithoutARuntimeFolderThePageGoesToThePrivateCacheNotToTmp) {
    // HOME is redirected as well, so the page cannot land in the tester's real cache. The other
    // three are removed, since a value from the session would change the folder chosen.
    const ScopedEnvironment environment({{"HOME", home.string()},
                                         {"XDG_RUNTIME_DIR", std::nullopt},
                                         {"XDG_CACHE_HOME", std::nullopt},
                                         {"XDG_CONFIG_HOME", std::nullopt}});
    const auto page = openSettings();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parent_path(), home / ".cache/orvex");
    EXPECT_EQ(mode(home / ".cache/orvex"), fs::perms::owner_all);
    // The page names the systemd unit, which is the definition's file name with .plist replaced by
    // .service.
    EXPECT_NE(read(*page).find("com.quorlan.orvex.service.service"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "orvex/background-service.html"));
}

TEST_F(HelpPageTest, AFolderThatIsALinkIsRefusedAndAnOpenFolderOfOursIsClosedFirst) {
    const fs::path runtime = directory.path() / "run";
    fs::create_directories(runtime);
    const ScopedEnvironment environment(
        {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}});

    const fs::path shared = directory.path() / "shared";
    fs::create_directories(shared);
    // The folder the page would go into is now a link to a folder elsewhere.
    fs::create_symlink(shared, runtime / "orvex");
    EXPECT_EQ(openSettings(), std::nullopt);
    // Refusing to open the page is not enough: nothing may have been written through the link
    // either.
    EXPECT_TRUE(fs::is_empty(shared));

    // Removes the link and not the folder behind it, so a real folder can take its name.
    fs::remove(runtime / "orvex");
    fs::create_directories(runtime / "orvex");
    // Mode 777, set explicitly because the umask would limit what create_directories grants. The
    // folder is the user's own, so it is tightened to 700 and used, not refused.
    fs::permissions(runtime / "orvex", fs::perms::all);
    const auto page = openSettings();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parent_path(), runtime / "orvex");
    EXPECT_EQ(mode(runtime / "orvex"), fs::perms::owner_all);
}

}  // namespace
}  // namespace orvex
