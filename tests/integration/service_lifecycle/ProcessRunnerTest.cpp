/*
 * Runs small shell scripts as real child processes to check what the runner returns, how it fails
 * and what it leaves behind. The first tests cover arguments, merged output and start errors
 * through one runner with its default limit. The deadline tests send most scripts through both
 * bounded runners, with scripts writing their process ids to files so that a test can see whether
 * the tool and its descendants are gone. Processes that may survive are noted in a list and killed
 * at tear-down. The last test checks the text repair on its own, without a process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/Error.h"
#include "core/runtime/Utf8.h"
#include "platform/linux/glib/GLibEventLoop.h"
#include "platform/linux/posix/ChildCancellation.h"
#include "platform/linux/posix/ChildProcess.h"
#include "platform/linux/services/PosixProcessRunner.h"
#include "platform/linux/systemd/ServiceUnit.h"
#include "support/TemporaryDirectory.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

class ProcessRunnerTest : public ::testing::Test {
  protected:
    // Writes a script into the temporary directory and returns its path. The permissions replace
    // the file's mode, so a script made with executable false is readable but cannot be started.
    std::filesystem::path tool(const std::string& name, const std::string& script,
                               bool executable = true) {
        const auto path = directory.path() / name;
        // The stream is a temporary that closes at the end of this statement. Linux refuses to
        // execute a file still open for writing, so it must be closed before the script is run.
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read);
        return path;
    }

    TemporaryDirectory directory;
    PosixProcessRunner runner;
};

TEST_F(ProcessRunnerTest, PassesTheArgumentsAndReturnsTheStatusAndOutput) {
    const auto printer = tool("print", R"(printf '%s|' "$@"; exit 7)");
    // The shell's printf repeats its format for each argument, so every argument ends in a bar.
    // The empty last argument shows as a bar with nothing before it; if it were dropped, the
    // output would end in one bar instead of two.
    const auto result = runner.run(printer, {"print", "gui/501/a label", ""});
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.output, "print|gui/501/a label||");
}

TEST_F(ProcessRunnerTest, StandardErrorArrivesInTheSameTextInterleaved) {
    const auto both = tool("both", "echo one; echo two >&2; echo three; exit 113");
    const auto result = runner.run(both, {});
    EXPECT_EQ(result.status, 113);
    EXPECT_EQ(result.output, "one\ntwo\nthree\n");

    const auto errorOnly = tool("stderr", "echo 'Could not find service' >&2; exit 113");
    EXPECT_EQ(runner.run(errorOnly, {}).output, "Could not find service\n");
}

TEST_F(ProcessRunnerTest, OutputLargerThanAPipeBufferIsReadCompletely) {
    // Four times the default pipe capacity of 64 KiB, on both streams.
    const auto chatty = tool("chatty",
                             "head -c 131072 /dev/zero | tr '\\0' a; "
                             "head -c 131072 /dev/zero | tr '\\0' b >&2; exit 0");
    // A child blocks when its pipe is full, so a runner that waited for the exit before reading
    // would never return here. The size and the count of b together prove that 131072 bytes came
    // from each stream.
    const auto result = runner.run(chatty, {});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), 262144u);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), 'b'), 131072);
}

TEST_F(ProcessRunnerTest, InvalidUtf8IsReplacedNeverAFailure) {
    // The octal bytes \377 and \376 never occur in UTF-8 and are replaced one by one. \303\251 is
    // a valid two-byte character and stays, while the last \303 lacks its second byte and becomes
    // one replacement.
    const auto garbled = tool("garbled", R"(printf 'ok \377\376 caf\303\251 \303')");
    EXPECT_EQ(runner.run(garbled, {}).output,
              "ok \xEF\xBF\xBD\xEF\xBF\xBD caf\xC3\xA9 \xEF\xBF\xBD");
}

TEST_F(ProcessRunnerTest, AToolThatCannotBeStartedIsAPosixError) {
    try {
        runner.run(directory.path() / "missing", {});
        FAIL() << "expected a start error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOENT)) << error.description();
        // The message names the tool: a bundle missing a helper says which.
        EXPECT_EQ(error.message(), "Cannot run " + (directory.path() / "missing").string() + ": " +
                                       posixError(ENOENT).message());
    }
    try {
        // This file exists but has no execute permission, so the start fails with EACCES rather
        // than ENOENT.
        runner.run(tool("plain", "exit 0", false), {});
        FAIL() << "expected a start error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, EACCES)) << error.description();
    }
}

TEST_F(ProcessRunnerTest, AToolKilledByASignalReportsANonZeroStatus) {
    // A process ended by a signal has no exit code of its own. The runner follows the shell's
    // convention of 128 plus the signal number, here 137, so a killed tool cannot look like a
    // success.
    EXPECT_EQ(runner.run(tool("killed", "kill -9 $$"), {}).status, 128 + 9);
}

// Whether a process has ended: gone, or a zombie waiting for a reaper other than this test.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No readable stat entry means the process is gone and has been reaped.
    if (!std::getline(stat, line)) {
        return true;
    }
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search
    // starts from the end. In "123 (sh) Z 1" the last ')' is at index 7 and the state letter two
    // places on, at index 9.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool eventuallyEnded(pid_t pid) {
    // A descendant is not a child of this test, so it cannot be waited for with waitpid. Its end
    // is polled instead, every 20 ms for up to 30 s, as a kill takes effect a little after it is
    // sent.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Both ways of running a tool on the main thread, with a time limit: the runner behind the
// launchctl port (one stream) and runChild behind every systemctl call (two).
struct BoundedRunner {
    const char* name;
    // Returns the exit status and the output as one text, the form both runners can be reduced to.
    // A failure leaves as an Error exception.
    std::function<std::pair<int, std::string>(const std::filesystem::path&,
                                              std::chrono::milliseconds)>
        run;
};

const BoundedRunner boundedRunners[] = {
    {"PosixProcessRunner",
     [](const std::filesystem::path& tool, std::chrono::milliseconds limit) {
         const auto result = PosixProcessRunner(limit).run(tool, {});
         return std::pair(result.status, result.output);
     }},
    {"runChild",
     [](const std::filesystem::path& tool, std::chrono::milliseconds limit) {
         const auto result = runChild({tool.string()}, limit);
         // The two streams arrive separately and are joined with standard output first, so their
         // interleaving is lost. Tests that compare this text therefore use scripts that write to
         // standard output alone.
         return std::pair(result.status, result.standardOutput + result.standardError);
     }},
};

class ProcessDeadlineTest : public ProcessRunnerTest {
  protected:
    // Returns 0 while the file is missing or holds no number yet, which callers take as not
    // started.
    pid_t pidFrom(const std::string& name) {
        std::ifstream file(directory.path() / name);
        pid_t pid = 0;
        file >> pid;
        return pid;
    }

    // Ends the processes a test left running on purpose.
    void TearDown() override {
        for (const pid_t pid : strays) {
            // kill treats 0 as the caller's own process group and negative numbers as other
            // groups, so a pid that was never read must not get through: it would end the test
            // program itself.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
    }

    std::vector<pid_t> strays;
};

TEST_F(ProcessDeadlineTest, AToolPastItsLimitIsKilledWithItsChildrenAndTheCallTimesOut) {
    // $$ is the shell's own pid and $! that of the background sleep. The final wait keeps the
    // shell alive for the sleep's 120 s, so that both processes exist when the 2 s limit strikes.
    const auto slow =
        tool("slow", "cd " + directory.path().string() +
                         "; echo $$ > tool.pid; sleep 120 & echo $! > child.pid; wait");
    for (const auto& bounded : boundedRunners) {
        SCOPED_TRACE(bounded.name);
        const auto started = std::chrono::steady_clock::now();
        try {
            bounded.run(slow, 2s);
            ADD_FAILURE() << "expected the time-out";
        } catch (const Error& error) {
            EXPECT_EQ(error, Error("posix", ETIMEDOUT,
                                   "slow did not finish within 2 seconds and was stopped."));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "not the tool's 120 s";
        const pid_t toolPid = pidFrom("tool.pid");
        const pid_t childPid = pidFrom("child.pid");
        ASSERT_GT(toolPid, 0);
        ASSERT_GT(childPid, 0);
        // Noted before the checks below, so that the sleeper is killed at tear-down even when one
        // of them fails.
        strays.push_back(childPid);
        EXPECT_TRUE(ended(toolPid)) << "killed and reaped, no zombie";
        EXPECT_TRUE(eventuallyEnded(childPid)) << "its group is killed with it";
        // ended() also accepts a zombie, so this is what proves the reaping. With WNOHANG, waitpid
        // gives 0 while a child still runs and a pid for a zombie; it gives -1 with ECHILD only
        // when no child is left.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "no child of ours is left to reap";
    }
}

TEST_F(ProcessDeadlineTest, ADescendantOutsideTheGroupHoldingThePipeDoesNotHoldTheCall) {
    // setsid takes the sleeper out of the tool's process group, so killing the group misses
    // it, and it keeps the output pipe open.
    const auto slow = tool("escaping", "cd " + directory.path().string() +
                                           "; setsid sleep 120 & echo $! > child.pid; sleep 120");
    for (const auto& bounded : boundedRunners) {
        SCOPED_TRACE(bounded.name);
        const auto started = std::chrono::steady_clock::now();
        try {
            bounded.run(slow, 2s);
            ADD_FAILURE() << "expected the time-out";
        } catch (const Error& error) {
            EXPECT_TRUE(error.is(domains::posix, ETIMEDOUT)) << error.description();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        // This sleeper is expected to outlive the call, so tear-down has to kill it. A background
        // job of a non-interactive shell leads no process group, so setsid starts the sleep
        // without forking and $! is the sleeper's own pid.
        strays.push_back(pidFrom("child.pid"));
    }
}

TEST_F(ProcessDeadlineTest, AToolThatExitsLeavingADescendantOnThePipeReturnsAtItsExit) {
    const auto quick = tool("quick", "cd " + directory.path().string() +
                                         "; sleep 120 & echo $! > child.pid; echo done; exit 3");
    for (const auto& bounded : boundedRunners) {
        SCOPED_TRACE(bounded.name);
        const auto started = std::chrono::steady_clock::now();
        // The background sleep keeps the pipe open for 120 s, so end of file cannot be the signal
        // to return. The runner has to go by the tool's exit and still deliver what was written
        // before it. The 50 s bound lies well below both the 100 s limit and the sleep.
        const auto [status, output] = bounded.run(quick, 100s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 50s) << "not at the limit";
        EXPECT_EQ(status, 3);
        EXPECT_EQ(output, "done\n");
        strays.push_back(pidFrom("child.pid"));
    }
}

// The application quits while launchctl waits for a job to stop: the tool runs off the loop,
// on a worker, and ending that work kills the tool's process group and reaps the tool.
TEST_F(ProcessDeadlineTest, WorkEndedOffTheLoopKillsTheToolsGroupAndLeavesNoZombie) {
    const auto slow =
        tool("slow", "cd " + directory.path().string() +
                         "; echo $$ > tool.pid; sleep 120 & echo $! > child.pid; wait");
    GLibEventLoop loop;
    std::optional<Error> failure;
    bool landed = false;
    const auto started = std::chrono::steady_clock::now();
    const auto id = loop.runOffLoop(
        [&] {
            // The error is caught on the worker and kept in a local that this thread reads after
            // endOffLoop. That read relies on endOffLoop returning only once the work has
            // finished.
            try {
                runner.run(slow, {});
            } catch (const Error& error) {
                failure = error;
            }
        },
        [&] { landed = true; });
    // The tool runs on the worker meanwhile; nothing needs the loop yet.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The script writes child.pid after tool.pid, so a positive number here means that both can be
    // read. Ending the work earlier could stop the tool before its sleeper exists.
    while (pidFrom("child.pid") <= 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const pid_t toolPid = pidFrom("tool.pid");
    const pid_t childPid = pidFrom("child.pid");
    strays.push_back(childPid);

    loop.endOffLoop(id);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "not the tool's 120 s";
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->is(domains::posix, ECANCELED)) << failure->description();
    EXPECT_TRUE(ended(toolPid)) << "killed and reaped, no zombie";
    EXPECT_TRUE(eventuallyEnded(childPid)) << "its group is killed with it";
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "no child of ours is left to reap";
    // The completion callback would need the loop to run it, so the loop is turned for 100 ms to
    // give it the chance.
    EXPECT_FALSE(loop.iterateUntil([&] { return landed; }, 100ms)) << "ended work never lands";
}

TEST_F(ProcessDeadlineTest, AWorkerToldToStopStartsNoFurtherTool) {
    const auto marker = directory.path() / "ran";
    const auto touching = tool("touching", "touch '" + marker.string() + "'");
    ChildCancellation cancellation;
    // Raised before any tool is started. The runners get no cancellation as an argument; the scope
    // on the next line is what makes it reach them, and it lasts for both rounds.
    cancellation.raise();
    const ChildCancellation::Scope scope(cancellation);
    for (const auto& bounded : boundedRunners) {
        SCOPED_TRACE(bounded.name);
        try {
            bounded.run(touching, 10s);
            ADD_FAILURE() << "expected the cancellation";
        } catch (const Error& error) {
            EXPECT_TRUE(error.is(domains::posix, ECANCELED)) << error.description();
        }
    }
    // The script's only act is to create this file, so its absence shows that the tool never ran,
    // rather than being started and then killed.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessDeadlineTest, TheDefaultLimitsLeaveRoomForAServiceStop) {
    // A unit of ours may take twice its stop time-out to stop; the launchctl tool
    // that stops it runs systemctl within its own limit, inside the runner's.
    EXPECT_GE(childTimeLimit, 2 * std::chrono::seconds(ServiceUnit::stopTimeoutSeconds) + 5s);
    EXPECT_GT(PosixProcessRunner::defaultTimeLimit, childTimeLimit);
}

TEST(Utf8WithReplacement, ReplacesEachIllFormedSubsequenceAndEachNul) {
    // Each pair holds the input and the expected text, where EF BF BD is the replacement character
    // U+FFFD. A cut-off but valid beginning such as E2 82 counts as one error, whereas in ED A0 80
    // no byte can continue the one before, which gives three. Letters after a hex escape stand in
    // a literal of their own, because "\x82A" would read the A as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\x80", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},  // truncated, then ASCII
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // too large
        {std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b"},  // NUL, which would end a C or D-Bus string
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(utf8WithReplacement(bytes), text);
    }
}

}  // namespace
