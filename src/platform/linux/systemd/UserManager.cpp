/*
 * Drives the user's systemd manager by running `systemctl --user` as a child process, and writes
 * the unit files that manager loads. A status query takes the property text systemctl prints,
 * splits it into name and value pairs and fills a UnitStatus, whose methods then reduce the raw
 * strings and numbers to the states the application works with. Nothing is cached between calls,
 * so each status is a snapshot. Unit files reach disk through a temporary file and a rename; the
 * manager is not told of them here, so a caller has to have it reload before it uses a new text.
 */
#include "platform/linux/systemd/UserManager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/linux/posix/FileDescriptor.h"
#include "platform/linux/posix/PrivateLog.h"
#include "platform/linux/posix/UserHome.h"
#include "platform/linux/systemd/SystemdError.h"

namespace orvex {

namespace {

// The whole text must be one number that fits the type: "42" gives 42, while "", "42x" and an
// overflowing value all give 0. A property that is absent therefore reads as 0, just like one
// reported as 0.
template <typename Number>
Number parsedNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : Number{};
}

// "{ path=/bin/x ; argv[]=... }": the program is the value of "path=".
std::string execPathOf(std::string_view execStart) {
    const auto start = execStart.find("path=");
    if (start == std::string_view::npos) {
        return {};
    }
    // 5 is the length of "path=". In "{ path=/bin/x ; argv[]=... }" the value starts at 7 and " ;"
    // is found at 13, so 6 characters are taken. Without a " ;" the length stays huge and substr
    // cuts it at the end of the text.
    const auto valueStart = start + 5;
    const auto end = execStart.find(" ;", valueStart);
    return std::string(execStart.substr(valueStart, end - valueStart));
}

// The variable counts only when it holds an absolute path; unset, empty and relative values all
// fall back to the folder below the user's home.
std::filesystem::path xdgDirectory(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return currentUserHome() / fallback;
}

}  // namespace

namespace {

// The manager's own exit statuses for a program it could not start, where the user can mend
// the cause (systemd.exec(5), "Process Exit Codes").
std::string setupFailure(int status) {
    switch (status) {
        case 200:
            return "the service manager could not enter its working folder";
        case 203:
            return "the service manager could not run its program";
        case 209:
        case 211:
            return "the service manager could not open its log file";
        default:
            return {};
    }
}

}  // namespace

// Both properties must agree: a unit that is still active but whose load state is "not-found" does
// not count, nor does one for which the manager gave no active state.
bool UnitStatus::isLoaded() const noexcept {
    return loadState == "loaded" && !activeState.empty() && activeState != "inactive";
}

bool UnitStatus::isMasked() const noexcept {
    return loadState == "masked" || unitFileState == "masked" || unitFileState == "masked-runtime";
}

bool UnitStatus::programRan() const noexcept {
    constexpr int firstSpawnFailure = 200;
    constexpr int lastSpawnFailure = 243;
    if (execMainCode == 0) {
        return false;
    }
    // The range is compared only for a normal exit, because for codes 2 and 3 the status is a
    // signal number. Exit 203 means the program never ran; exit 1, or a kill by signal 9, means it
    // did.
    return !(execMainCode == 1 && execMainStatus >= firstSpawnFailure &&
             execMainStatus <= lastSpawnFailure);
}

// The restart count matters only together with "failed": a job in "activating" after 3 restarts is
// starting with startLimitHit false, while "failed" after 3 restarts sets it, even if the result
// is "exit-code".
ServiceActivity UnitStatus::activity() const {
    ServiceActivity activity;
    if (activeState == "active" || activeState == "reloading") {
        activity.state = ServiceActivity::State::running;
    } else if (activeState == "failed") {
        activity.state = ServiceActivity::State::failed;
    } else if (activeState.empty() || activeState == "inactive") {
        activity.state = ServiceActivity::State::stopped;
    } else {
        // activating (also while waiting to restart), deactivating, maintenance.
        activity.state = ServiceActivity::State::starting;
    }
    // A job that restarts on its own and has failed all the same was given up on: systemd
    // says "start-limit-hit" only when a start is refused, and leaves the last run's result
    // when it stops restarting a crashing job.
    activity.startLimitHit = result == "start-limit-hit" ||
                             (activity.state == ServiceActivity::State::failed && restarts > 0);
    constexpr int exited = 1;
    constexpr int killed = 2;
    constexpr int dumped = 3;
    // With code 0, when the main process has not exited yet, neither branch runs and lastExit
    // keeps its initial value.
    if (execMainCode == exited) {
        activity.lastExit = ServiceActivity::Exit{.kind = ServiceActivity::Exit::Kind::exited,
                                                  .value = execMainStatus,
                                                  .signalName = {},
                                                  .setupFailure = setupFailure(execMainStatus)};
    } else if (execMainCode == killed || execMainCode == dumped) {
        // The abbreviation comes without its prefix, "SEGV" for signal 11, hence the "SIG" added
        // below. It is null for a number that names no signal, and the name then stays empty.
        const char* abbreviation = ::sigabbrev_np(execMainStatus);
        activity.lastExit = ServiceActivity::Exit{
            .kind = execMainCode == killed ? ServiceActivity::Exit::Kind::killed
                                           : ServiceActivity::Exit::Kind::dumpedCore,
            .value = execMainStatus,
            .signalName = abbreviation != nullptr ? std::string("SIG") + abbreviation : "",
        };
    }
    activity.controlGroup = controlGroup;
    return activity;
}

Error systemctlFailure(const ChildResult& result) {
    std::string text = result.standardError.empty() ? result.standardOutput : result.standardError;
    // Trimming comes before the emptiness check, so output made only of newlines and spaces also
    // gets the fallback message with the exit status.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "systemctl exited with status " + std::to_string(result.status) + ".";
    }
    return systemdError(SystemdErrorCode::commandFailed, text);
}

ChildResult UserManager::systemctl(std::vector<std::string> arguments,
                                   std::chrono::milliseconds limit) const {
    // The options go in front of the caller's verb. A password prompt or a pager would wait for a
    // user who is not there, until the time limit runs out.
    arguments.insert(arguments.begin(), {"systemctl", "--user", "--no-pager", "--no-ask-password"});
    return runChild(arguments, limit);
}

void UserManager::checkedSystemctl(std::vector<std::string> arguments) const {
    const ChildResult result = systemctl(std::move(arguments));
    if (result.status != 0) {
        throw systemctlFailure(result);
    }
}

UnitStatus UserManager::status(std::string_view unit) const {
    // "--" ends the options, so a unit name that starts with '-' is still taken as a name.
    const ChildResult result = systemctl(
        {"show",
         "--property=LoadState,ActiveState,SubState,Result,UnitFileState,FragmentPath,MainPID,"
         "NRestarts,ExecMainCode,ExecMainStatus,ExecStart,NeedDaemonReload,ConditionResult,"
         "ConditionTimestampMonotonic,ControlGroup",
         "--", std::string(unit)});
    if (result.status != 0) {
        throw systemctlFailure(result);
    }
    std::map<std::string, std::string, std::less<>> properties;
    std::string_view text = result.standardOutput;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Only the first '=' separates, since values hold more of them: "ExecStart={ path=/bin/x ;
        // ..." must keep its "path=" for execPathOf.
        const auto equals = line.find('=');
        if (equals != std::string_view::npos) {
            properties.insert_or_assign(std::string(line.substr(0, equals)),
                                        std::string(line.substr(equals + 1)));
        }
    }
    UnitStatus status;
    // Looking up a name that was not printed yields an empty string, so a missing property becomes
    // "", 0 or false instead of an error.
    status.loadState = properties["LoadState"];
    status.activeState = properties["ActiveState"];
    status.subState = properties["SubState"];
    status.result = properties["Result"];
    status.unitFileState = properties["UnitFileState"];
    status.fragmentPath = properties["FragmentPath"];
    status.execPath = execPathOf(properties["ExecStart"]);
    status.mainPid = parsedNumber<std::int32_t>(properties["MainPID"]);
    status.controlGroup = properties["ControlGroup"];
    status.restarts = parsedNumber<std::int64_t>(properties["NRestarts"]);
    status.execMainCode = parsedNumber<int>(properties["ExecMainCode"]);
    status.execMainStatus = parsedNumber<int>(properties["ExecMainStatus"]);
    status.needsDaemonReload = properties["NeedDaemonReload"] == "yes";
    // A unit whose conditions were never checked reports "no" as well.
    status.conditionFailed =
        properties["ConditionResult"] == "no" &&
        parsedNumber<std::int64_t>(properties["ConditionTimestampMonotonic"]) != 0;
    return status;
}

std::string UserManager::unitFileState(std::string_view unit) const {
    // The exit status is deliberately left unchecked: is-enabled also exits non-zero for states
    // such as "disabled" and "masked", while still printing the state.
    const ChildResult result = systemctl({"is-enabled", "--", std::string(unit)});
    std::string state = result.standardOutput.substr(0, result.standardOutput.find('\n'));
    return state;
}

std::filesystem::path UserManager::installedUnitDirectory() {
    return xdgDirectory("XDG_DATA_HOME", ".local/share") / "systemd/user";
}

std::filesystem::path UserManager::configUnitDirectory() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config") / "systemd/user";
}

bool UserManager::isRunning() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return false;
    }
    const std::string socketPath = std::string(runtime) + "/systemd/private";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating null. The copy below does not write one; it
    // relies on the zeroed address.
    if (socketPath.size() >= sizeof(address.sun_path)) {
        return false;
    }
    socketPath.copy(address.sun_path, socketPath.size());
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return false;
    }
    // A socket file left behind by a manager that has gone refuses the connection.
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
           0;
}

std::filesystem::path UserManager::runtimeUnitDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        throw systemdError(SystemdErrorCode::noUserManager,
                           "XDG_RUNTIME_DIR is not set, so no user manager can be reached.");
    }
    return std::filesystem::path(runtime) / "systemd/user";
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw posixError(error.value());
    }
    // A new file of an unpredictable name (O_CREAT | O_EXCL): nothing planted in the folder
    // beforehand, a symbolic link least of all, is opened in its place.
    std::string name = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the X's inside `name`, so the temporary path can be taken from it only
    // afterwards. For "a.service" the file is ".a.service." plus six random characters, in the
    // target's own folder, because a rename cannot cross file systems.
    FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0) {
        throw posixError(errno);
    }
    const std::filesystem::path temporary = name;
    // mkostemp creates the file with mode 0600. fchmod sets 0644 exactly, whatever the umask is.
    if (::fchmod(file.get(), 0644) != 0) {
        // Kept before the cleanup, since closing and unlinking may overwrite errno.
        const int saved = errno;
        file.reset();
        ::unlink(temporary.c_str());
        throw posixError(saved);
    }
    if (const int failure = writeAll(file.get(), content); failure != 0) {
        file.reset();
        ::unlink(temporary.c_str());
        throw posixError(failure);
    }
    // The content is flushed before the rename, so that a crash cannot leave the final name on a
    // file whose data never reached the disk. The file is closed even if the flush fails, and the
    // first error is the one reported.
    int saved = ::fsync(file.get()) == 0 ? 0 : errno;
    if (file.close() != 0 && saved == 0) {
        saved = errno;
    }
    if (saved != 0) {
        ::unlink(temporary.c_str());
        throw posixError(saved);
    }
    // Replaces an existing file in one step. If `path` is a symbolic link, the link itself is
    // replaced and its target stays untouched.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        saved = errno;
        ::unlink(temporary.c_str());
        throw posixError(saved);
    }
}

}  // namespace orvex

namespace orvex {

std::filesystem::path writeUnitFile(const ServiceUnit& unit,
                                    const std::filesystem::path& directory) {
    // The manager fails a start whose output file cannot be opened (status 209). It would
    // create a missing log with its own umask: the folder and the log are made here, private,
    // as the application and the launcher make them.
    for (const std::string& log : {unit.job.standardOutPath, unit.job.standardErrorPath}) {
        // A log folder that cannot be made does not stop the unit from being written; that log is
        // skipped and the loop goes on with the next.
        try {
            createPrivateDirectory(std::filesystem::path(log).parent_path());
        } catch (const Error&) {
            continue;
        }
        // Created, not written: the descriptor closes at once.
        const FileDescriptor created(openLogForAppending(log));
    }
    const std::filesystem::path path = directory / unit.name;
    // Written last, so the log files are already prepared when the unit appears under its name.
    writeFileAtomically(path, unit.text());
    return path;
}

}  // namespace orvex
