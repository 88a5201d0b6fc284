// The Orvex program: the platform-free application over the Linux adapters.
#include <glib.h>

#include <string>
#include <vector>

#include "core/app/OrvexMain.h"
#include "platform/linux/diagnostics/StallProbe.h"
#include "platform/linux/glib/GLibEventLoop.h"
#include "platform/linux/gtk/FrameMemory.h"
#include "platform/linux/gtk/GtkApplicationHost.h"
#include "platform/linux/gtk/OwnRenderer.h"
#include "platform/linux/http/LoopbackProxy.h"
#include "platform/linux/http/SoupHttpClient.h"
#include "platform/linux/preferences/FilePreferences.h"
#include "platform/linux/services/PosixProcessRunner.h"

int main(int argc, char** argv) {
    // The command's own name, however it was started (orvex from PATH or the desktop entry,
    // Orvex inside a bundle): the web engine keeps its data and cache in folders of this name
    // under the XDG data and cache directories, beside ~/.config/orvex.
    g_set_prgname("orvex");
    g_set_application_name("Orvex");
    orvex::chooseOwnRenderer();
    orvex::keepFrameBuffersInHeap();
    orvex::exceptLoopbackFromProxies();
    std::vector<std::string> arguments(argv, argv + argc);
    orvex::GLibEventLoop loop;
    // For the benchmark: how long the main loop is held up (ORVEX_STALL_PROBE=<file>).
    const auto stallProbe = orvex::StallProbe::fromEnvironment();
    orvex::SoupHttpClient session;
    orvex::PosixProcessRunner processRunner;
    orvex::GtkApplicationHost host(
        orvex::GtkApplicationHost::Services{
            .loop = loop,
            .session = session,
            .processRunner = processRunner,
            .preferences = orvex::userPreferences(),
        },
        arguments);
    return orvex::OrvexMain::main(arguments, host);
}
