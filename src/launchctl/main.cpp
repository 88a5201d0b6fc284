// launchctl: print, bootout and bootstrap in the calling user's gui/<uid> domain, answered by
// the systemd user manager. Shipped in the bundle as Contents/Helpers/launchctl.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/linux/systemd/LaunchctlTool.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        orvex::LaunchctlTool tool(::getuid());
        const orvex::ToolOutput output = tool.run(arguments);
        std::cout << output.standardOutput << std::flush;
        std::cerr << output.standardError << std::flush;
        return output.status;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 5;
    }
}
