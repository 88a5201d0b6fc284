// The Orvex program: the platform-free application over the Linux adapters.
#include <string>
#include <vector>

#include "app/PlatformStandIns.h"
#include "core/app/OrvexMain.h"
#include "core/platform/Preferences.h"
#include "platform/linux/gtk/GtkApplicationHost.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    orvex::StandInEventLoop loop;
    orvex::StandInHttpClient session;
    orvex::StandInProcessRunner processRunner;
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
