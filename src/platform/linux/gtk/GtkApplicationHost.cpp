#include "platform/linux/gtk/GtkApplicationHost.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sstream>
#include <vector>

#include "core/app/ApplicationPorts.h"
#include "core/app/OrvexApplication.h"
#include "core/platform/MainWindow.h"
#include "core/platform/ProcessRunner.h"
#include "core/service_lifecycle/ServiceJobs.h"
#include "core/shared/LauncherLog.h"
#include "platform/linux/dbus/AccessibilityBus.h"
#include "platform/linux/dbus/FreedesktopNotificationCenter.h"
#include "platform/linux/dbus/PortalProbe.h"
#include "platform/linux/dbus/StatusNotifierItem.h"
#include "platform/linux/dbus/UserManagerBus.h"
#include "platform/linux/diagnostics/Diagnostics.h"
#include "platform/linux/diagnostics/DiagnosticsClipboard.h"
#include "platform/linux/glib/GObjectPtr.h"
#include "platform/linux/gtk/DesktopColorScheme.h"
#include "platform/linux/gtk/GtkDesktop.h"
#include "platform/linux/gtk/GtkDialogs.h"
#include "platform/linux/gtk/GtkInterfaceBuilder.h"
#include "platform/linux/gtk/OwnRenderer.h"
#include "platform/linux/gtk/SystemInstallation.h"
#include "platform/linux/posix/LoopbackPort.h"
#include "platform/linux/posix/PrivateLogWriter.h"
#include "platform/linux/posix/ProcessPaths.h"
#include "platform/linux/posix/UserHome.h"
#include "platform/linux/posix/WebSandbox.h"
#include "platform/linux/services/ProcPortInspector.h"
#include "platform/linux/systemd/SystemdLoginItems.h"

namespace orvex {

namespace {

// The launchctl tool the bundle ships.
std::filesystem::path launchctlTool(const std::filesystem::path& bundle) {
    return bundle / "Contents/Helpers/launchctl";
}

// Asks the session bus's portal once per process, before GTK starts; when it gives no answer,
// this process uses no portal, rather than wait for it at every start. True when it was
// silent, the first time only.
bool avoidSilentPortal() {
    // One flag for the whole process, since both askAndWait() and runApplication() come here. Only
    // the first call can return true, so a silent portal is reported to that caller alone and the
    // wait happens once.
    static bool asked = false;
    if (asked) {
        return false;
    }
    asked = true;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    if (!portalIsSilent(bus, portalAnswerTimeout)) {
        g_object_unref(bus);
        return false;
    }
    // The connection is the process's shared one, which GTK uses too (GTK 4.8 starts the
    // portal by name while the application starts up, whatever its debug flags say). Its
    // reference is kept, so that the connection with the filter is the one GTK gets.
    failPortalCallsFast(bus);
    // Later versions read the desktop's settings from the portal, without a time-out, unless
    // told to use none; earlier ones know no such flag and warn about it.
    const char* current = g_getenv("GDK_DEBUG");
    const std::string flags = current != nullptr ? current : "";
    // 4.8 fails both tests and keeps its flags, 4.12 passes by its minor number, and a 5.0 would
    // pass by its major number alone.
    if (gtk_get_major_version() > 4 || gtk_get_minor_version() >= 12) {
        setForOrvexOnly("GDK_DEBUG", withNoPortals(flags));
    }
    return true;
}

// bundle() lets this Error through; here it is replaced by a path, so loginItems() can build its
// service outside a bundle too.
std::filesystem::path ownBundle() {
    try {
        return ServiceConfiguration::enclosingBundle(currentExecutablePath());
    } catch (const Error&) {
        // No bundle around the program: the login items then report the agent as not found.
        return std::filesystem::path("/nonexistent/Orvex.app");
    }
}

void openWithDesktop(const std::string& url) {
    g_app_info_launch_default_for_uri(url.c_str(), userLaunchContext().get(), nullptr);
}

// What Orvex says when it finds no display to open its window on.
std::string noDisplayText() {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    // A variable set to the empty string counts as unset. When both hold a name, as on a Wayland
    // desktop with an X server beside it, the text names WAYLAND_DISPLAY.
    const bool named = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
    std::string text = "Orvex: cannot open a display: ";
    text += named ? std::string("the display named by ") +
                        (wayland != nullptr && *wayland != '\0' ? "WAYLAND_DISPLAY" : "DISPLAY") +
                        " does not answer."
                  : "neither DISPLAY nor WAYLAND_DISPLAY is set (a shell without a desktop, such "
                    "as an SSH login).";
    text +=
        " Orvex shows its window on the desktop: start it from the desktop's menu or a terminal "
        "inside the desktop session. Without a display, \"orvex --diagnostics\" prints a report "
        "on Orvex and its background service.\n";
    return text;
}

std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Installs the bundle's desktop entry and icon for the user, so that the desktop lists Orvex
// and routes orvex: addresses to it. Skipped when they are already there as they are, and for
// a bundle the system installed, whose entry and icon the system provides.
void installDesktopEntry(const std::filesystem::path& bundle) {
    if (installedBySystem(bundle)) {
        return;
    }
    const char* dataHome = g_get_user_data_dir();
    auto resources = bundle / "Contents/Resources";
    struct Copy {
        std::filesystem::path from;
        std::filesystem::path to;
    };
    const Copy copies[] = {
        {resources / "com.quorlan.orvex.desktop",
         std::filesystem::path(dataHome) / "applications/com.quorlan.orvex.desktop"},
        {resources / "com.quorlan.orvex.svg",
         std::filesystem::path(dataHome) / "icons/hicolor/scalable/apps/com.quorlan.orvex.svg"},
    };
    bool changed = false;
    for (const auto& copy : copies) {
        std::error_code error;
        if (!std::filesystem::exists(copy.from, error)) {
            continue;
        }
        if (std::filesystem::exists(copy.to, error) &&
            fileContents(copy.from) == fileContents(copy.to)) {
            continue;
        }
        std::filesystem::create_directories(copy.to.parent_path(), error);
        // Sets `error` anew, so the line below judges the copy itself; a directory that could not
        // be made shows up here as a failed copy.
        std::filesystem::copy_file(copy.from, copy.to,
                                   std::filesystem::copy_options::overwrite_existing, error);
        changed = changed || !error;
    }
    g_autofree gchar* updater = g_find_program_in_path("update-desktop-database");
    if (changed && updater != nullptr) {
        std::string applications = std::string(dataHome) + "/applications";
        const gchar* argv[] = {updater, applications.c_str(), nullptr};
        // Started without waiting, so a slow refresh does not hold up the launch; with no flag
        // asking to keep the child, GLib reaps it.
        g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                      nullptr, nullptr, nullptr, nullptr);
    }
}

// Starts the application from `bundle` anew, opening `addresses`. Called once the application
// has run: GApplication has given up the application's name on the session bus by then, so
// the new process is the primary instance rather than one that hands its launch back here.
void relaunchFrom(const std::filesystem::path& bundle, const std::vector<std::string>& addresses) {
    const std::string program = (bundle / "Contents/MacOS/Orvex").string();
    std::vector<const gchar*> argv{program.c_str()};
    for (const auto& address : addresses) {
        argv.push_back(address.c_str());
    }
    argv.push_back(nullptr);
    g_auto(GStrv) environment = userEnvironment();
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), environment, G_SPAWN_DEFAULT,
                       nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "Orvex: could not start the version installed: %s\n",
                     error->message);
    }
}

}  // namespace

// Everything that exists while the primary instance runs.
struct GtkApplicationHost::Running {
    GtkApplicationHost& host;
    ServiceConfiguration configuration;
    GtkApplication* application;
    std::unique_ptr<FreedesktopNotificationCenter> notifications;
    std::unique_ptr<GtkDesktop> desktop;
    std::unique_ptr<GtkDialogs> dialogs;
    std::unique_ptr<GtkInterfaceBuilder> builder;
    std::unique_ptr<OrvexApplication> orvex;
    bool activated = false;
    ProcPortInspector portInspector;
    PrivateLogWriter logWriter;
    std::unique_ptr<DesktopColorScheme> colorScheme;
    std::unique_ptr<StatusNotifierItem> statusItem;
    // The addresses the application is to be started anew with once it has quit, when it is.
    std::optional<std::vector<std::string>> relaunch;

    void startup();
    void activate();
    void open(GFile** files, int count);
    void shutdown();
};

void GtkApplicationHost::Running::startup() {
    GApplication* gapplication = G_APPLICATION(application);
    GDBusConnection* bus = g_application_get_dbus_connection(gapplication);
    // Started while the window is built, for the web process that follows.
    startAccessibilityBus(bus);
    // Before the window exists, so the page never shows in the wrong scheme when the portal
    // answers at once.
    colorScheme = std::make_unique<DesktopColorScheme>(bus);
    installDesktopEntry(configuration.bundle());
    notifications = std::make_unique<FreedesktopNotificationCenter>(bus, applicationId);
    desktop = std::make_unique<GtkDesktop>(
        gapplication, bus, applicationId,
        [this](std::vector<std::string> addresses) {
            // A launch that comes while the application quits for the first is not lost.
            if (!relaunch) {
                relaunch.emplace();
            }
            relaunch->insert(relaunch->end(), addresses.begin(), addresses.end());
        });
    builder = std::make_unique<GtkInterfaceBuilder>(
        application, host.services_.loop, *desktop, host.services_.preferences,
        configuration.bundle() / "Contents/Resources/webextension");
    dialogs = std::make_unique<GtkDialogs>([this] { return builder->mainWindow(); });
    statusItem = std::make_unique<StatusNotifierItem>(
        bus, applicationId, [this](int id) { orvex->statusMenuItemClicked(id); },
        [this] { orvex->statusItemActivated(); });
    orvex = std::make_unique<OrvexApplication>(
        configuration,
        ApplicationPorts{
            .loop = host.services_.loop,
            .service = host.loginItems(),
            .session = host.services_.session,
            .processRunner = host.services_.processRunner,
            .launchctlTool = launchctlTool(configuration.bundle()),
            .notificationCenter = *notifications,
            .dialogs = *dialogs,
            .desktop = *desktop,
            .preferences = host.services_.preferences,
            .interfaceBuilder = *builder,
            .logWriter = logWriter,
            .userId = ::getuid(),
            .portIsAvailable = [port =
                                    configuration.port()] { return loopbackPortIsAvailable(port); },
            .portInspector = &portInspector,
            .processPath = &processExecutablePath,
            .statusItem = statusItem.get(),
        });
    builder->setReceiver(*orvex);
    builder->setCopyDiagnostics([this] { copyDiagnosticsToClipboard(configuration); });
    notifications->setResponseHandler([this](const NotificationResponse& response) {
        orvex->didReceiveNotificationResponse(response, [] {});
    });
    notifications->setPresenter(
        [this](const NotificationRequest& request) -> std::optional<NotificationPresentation> {
            GtkWindow* window = builder->mainWindow();
            if (window == nullptr || !gtk_window_is_active(window)) {
                return std::nullopt;
            }
            return orvex->willPresentNotification(request);
        });

    orvex->applicationWillFinishLaunching();
    orvex->applicationDidFinishLaunching();

    if (GtkWindow* window = builder->mainWindow()) {
        g_signal_connect(window, "notify::is-active",
                         G_CALLBACK(+[](GtkWindow* active, GParamSpec*, gpointer self) {
                             if (gtk_window_is_active(active)) {
                                 static_cast<Running*>(self)->orvex->applicationDidBecomeActive();
                             }
                         }),
                         this);
    }
}

// std::exchange returns the earlier value: in a plain launch the first call finds false and stops,
// the second finds true and is passed on as a reopening, along with whether the window is visible.
void GtkApplicationHost::Running::activate() {
    // The first activation is the launch itself; later ones are the user opening Orvex again.
    if (!std::exchange(activated, true)) {
        return;
    }
    GtkWindow* window = builder->mainWindow();
    orvex->applicationShouldHandleReopen(window != nullptr &&
                                         gtk_widget_get_visible(GTK_WIDGET(window)));
}

void GtkApplicationHost::Running::open(GFile** files, int count) {
    // GApplication emits open in place of activate when it is given addresses, so a launch by
    // address uses up the first activation; otherwise the next one, a real reopening, would be
    // swallowed.
    activated = true;
    std::vector<std::string> urls;
    for (int index = 0; index < count; ++index) {
        g_autofree gchar* uri = g_file_get_uri(files[index]);
        if (uri != nullptr) {
            urls.emplace_back(uri);
        }
    }
    orvex->openURLs(urls);
}

void GtkApplicationHost::Running::shutdown() {
    // This runs twice in an ordinary end, from the signal and again from runApplication(), and the
    // second call finds `orvex` reset. A process that passed its request to a running instance
    // never had startup() and stops here too.
    if (!orvex) {
        return;
    }
    orvex->applicationWillTerminate();
    if (GtkWindow* window = builder->mainWindow()) {
        // The handler goes through `orvex`, so it must be off the window before `orvex` is reset
        // below; a change of the active window during the teardown would otherwise reach a null
        // pointer.
        g_signal_handlers_disconnect_by_data(window, this);
    }
    // Gone from the tray before the application it calls.
    statusItem.reset();
    orvex.reset();
    builder.reset();
    dialogs.reset();
    desktop.reset();
    notifications.reset();
    colorScheme.reset();
}

GtkApplicationHost::GtkApplicationHost(Services services, std::vector<std::string> arguments)
    : services_(services), arguments_(std::move(arguments)) {}

GtkApplicationHost::~GtkApplicationHost() = default;

LoginItemsService& GtkApplicationHost::loginItems() {
    if (!loginItems_) {
        loginItems_ = std::make_unique<SystemdLoginItems>(
            ownBundle(), std::string(ServiceConfiguration::plistName), openWithDesktop,
            UserManagerBus::unitFileState, UserManagerBus::unitStatus);
    }
    return *loginItems_;
}

// Blocks for good unless something dispatched by the default context makes `done` true. The test
// comes first, so a condition that already holds returns without an iteration.
void GtkApplicationHost::waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

std::filesystem::path GtkApplicationHost::bundle() {
    return ServiceConfiguration::enclosingBundle(currentExecutablePath());
}

ServiceConfiguration GtkApplicationHost::loadConfiguration() {
    ServiceConfiguration configuration(bundle(), &services_.preferences, currentUserHome());
    configuration.carryOverLegacyEnvironment(services_.preferences);
    return configuration;
}

BundledServiceState GtkApplicationHost::loadedJobState() {
    const std::filesystem::path own = bundle();
    const ProcessResult printed =
        services_.processRunner.run(launchctlTool(own),
                                    {"print", ServiceJobs::bundledTarget(::getuid())});
    return ServiceConfiguration::bundledServiceState(printed.status, printed.output, own,
                                                     &processExecutablePath);
}

DiagnosticsReport GtkApplicationHost::gatherDiagnostics() {
    // The qualification is needed: without it the name would find this member, which would call
    // itself without end.
    return orvex::gatherDiagnostics();
}

void GtkApplicationHost::showAlertAndWait(const AlertRequest& alert) {
    askAndWait(alert);
}

// Returns the index of the button chosen, or -1 when there is no display or the dialog is closed
// without a choice. Usable before any application window exists: the alert gets no parent, and the
// default context is iterated here.
int GtkApplicationHost::askAndWait(const AlertRequest& alert) {
    avoidSilentPortal();
    if (!gtk_init_check()) {
        // No display: standard error has said it already.
        return -1;
    }
    GtkWidget* dialog = GtkDialogs::makeAlert(alert, nullptr);
    struct Answer {
        bool given = false;
        int button = -1;
    } answer;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                         auto* given = static_cast<Answer*>(data);
                         given->given = true;
                         // GTK's own responses are negative, such as -4 for a closed dialog; they
                         // become -1, while 0 for the first button and 1 for the second stay as
                         // they are.
                         given->button = response >= 0 ? response : -1;
                     }),
                     &answer);
    g_signal_connect(dialog, "close-request",
                     G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         static_cast<Answer*>(data)->given = true;
                         return FALSE;
                     }),
                     &answer);
    gtk_window_present(GTK_WINDOW(dialog));
    waitUntil([&] { return answer.given; });
    g_signal_handlers_disconnect_by_data(dialog, &answer);
    gtk_window_destroy(GTK_WINDOW(dialog));
    return answer.button;
}

bool GtkApplicationHost::webSandboxCanStart(const ServiceConfiguration& configuration) {
    PrivateLogWriter writer;
    const LauncherLog log(configuration.launcherLog(), writer);
    const char* off = g_getenv(sandboxOffVariable);
    if (off != nullptr && *off != '\0') {
        // The user's own choice, said where it can be seen.
        log.log(std::string("The web view runs without its sandbox: ") + sandboxOffVariable +
                " is set.");
        return true;
    }
    // Each round probes afresh, so a cause put right meanwhile lets Retry go on without starting
    // Orvex again. Each failure is logged before it is shown.
    for (;;) {
        const std::optional<std::string> problem = webSandboxProblem(WebSandboxProbe::run());
        if (!problem) {
            return true;
        }
        log.log(*problem);
        const int answer = askAndWait(AlertRequest{
            .messageText = "Orvex could not start",
            .informativeText = *problem + "\n\nSee " + configuration.launcherLog().string() + ".",
            .buttons = {"Retry", "Quit"},
            .style = AlertRequest::Style::warning,
            .presentation = AlertRequest::Presentation::applicationModal,
        });
        // Only 0, Retry, goes round again: Quit gives 1, and a closed dialog or a missing display
        // gives -1, and these end the start.
        if (answer != 0) {
            return false;
        }
    }
}

int GtkApplicationHost::runApplication(const ServiceConfiguration& configuration,
                                       const std::vector<std::string>& addresses) {
    const auto owned = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(applicationId, G_APPLICATION_HANDLES_OPEN));
    GtkApplication* application = owned.get();
    Running running{*this, configuration, application, {}, {}, {}, {}, {},
                    false, {}, {}, {}, {}, {}};
    g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<Running*>(self)->startup();
                     }),
                     &running);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<Running*>(self)->activate();
                     }),
                     &running);
    g_signal_connect(
        application, "open",
        G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer self) {
            static_cast<Running*>(self)->open(files, count);
        }),
        &running);
    g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<Running*>(self)->shutdown();
                     }),
                     &running);

    // Only the program name and the addresses reach GApplication: it would answer options of
    // its own (--help, --gapplication-service) and end the process on any other.
    std::string program = arguments_.empty() ? std::string("Orvex") : arguments_[0];
    std::vector<std::string> kept = addresses;
    std::vector<char*> argv{program.data()};
    for (auto& argument : kept) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (avoidSilentPortal()) {
        PrivateLogWriter writer;
        LauncherLog(configuration.launcherLog(), writer)
            .log("The desktop portal did not answer within " +
                 std::to_string(portalAnswerTimeout.count()) +
                 " ms; the window uses no portals this time.");
    }
    // GTK would end the process itself, saying no more than "cannot open display".
    if (!gtk_init_check()) {
        writeStandardError(noDisplayText());
        return 1;
    }
    // The web engine would abort the process at the page's first load instead.
    if (!webSandboxCanStart(configuration)) {
        return 1;
    }
    int status = g_application_run(G_APPLICATION(application), static_cast<int>(argv.size() - 1),
                                   argv.data());
    running.shutdown();
    g_signal_handlers_disconnect_by_data(application, &running);
    if (running.relaunch) {
        relaunchFrom(configuration.bundle(), *running.relaunch);
    }
    return status;
}

void GtkApplicationHost::writeStandardOutput(std::string_view text) {
    // The view need not end in a null character, so its length is given. The flush brings the text
    // out now, even when the output is a pipe and would be buffered.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void GtkApplicationHost::writeStandardError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace orvex
