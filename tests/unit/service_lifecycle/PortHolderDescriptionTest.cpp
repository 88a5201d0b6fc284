/*
 * Checks the text portHolderDescription gives for a process that holds a port, measured against
 * the path of the application's own bundle. A table of made-up holders expects either a plain name
 * and pid, or the same followed by the bundle that the process's paths point into. A further test
 * spells the same bundle differently on both sides. The holders are built from literals through
 * one helper, so no real process is looked up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service_lifecycle/PortHolderDescription.h"

using namespace orvex;

namespace {

const std::filesystem::path ownBundle = "/opt/Orvex.app";

// Fills in the process part of a PortHolder; a bare PortHolder{} has none and stands for a holder
// that cannot be seen. The 4242 in the expected texts is the default pid here, and only the
// python3 row passes its own, 55.
PortHolder held(std::string name, std::filesystem::path executable,
                std::vector<std::string> arguments, std::int32_t pid = 4242) {
    return PortHolder{PortHolder::Process{.pid = pid,
                                          .name = std::move(name),
                                          .executable = std::move(executable),
                                          .arguments = std::move(arguments)}};
}

// The bundle may show in the executable, in the first argument or in a later one, and one of these
// is enough. The reported path is cut after the bundle directory:
// /opt/Other/Orvex.app/Contents/Resources/node/bin/node gives /opt/Other/Orvex.app. The prefix
// "node (pid 4242)" stays the same whether or not a bundle is found.
TEST(PortHolderDescription, NamesTheProcessAndWhetherItIsAnOrvexService) {
    const struct {
        const char* what;
        PortHolder holder;
        std::string description;
    } cases[] = {
        {"a process that cannot be seen", PortHolder{}, "another program"},
        {"a stranger", held("python3", "/usr/bin/python3.11", {"python3", "-m", "http.server"}, 55),
         "python3 (pid 55)"},
        {"a stranger's node", held("node", "/usr/bin/node", {"node", "/srv/app/server.mjs"}),
         "node (pid 4242)"},
        // A development bundle's runtime is a symbolic link to the system's: only the command
        // line shows the bundle.
        {"another bundle's linked runtime",
         held("node", "/usr/bin/node",
              {"/opt/Other/Orvex.app/Contents/Resources/node/bin/node", "--conditions=source",
               "/opt/Other/Orvex.app/Contents/Resources/service/server.mjs"}),
         "node (pid 4242), another copy of Orvex's service at /opt/Other/Orvex.app"},
        {"another bundle's service script alone",
         held("node", "/usr/bin/node",
              {"node", "--conditions=source",
               "/home/a/Other/Orvex.app/Contents/Resources/service/server.mjs"}),
         "node (pid 4242), another copy of Orvex's service at /home/a/Other/Orvex.app"},
        {"another bundle's own runtime",
         held("node", "/opt/Other/Orvex.app/Contents/Resources/node/bin/node", {"node"}),
         "node (pid 4242), another copy of Orvex's service at /opt/Other/Orvex.app"},
        {"this application's own bundle",
         held("node", "/usr/bin/node",
              {"/opt/Orvex.app/Contents/Resources/node/bin/node",
               "/opt/Orvex.app/Contents/Resources/service/server.mjs"}),
         "node (pid 4242), Orvex's own service at /opt/Orvex.app, still running"},
        {"a relative path is no evidence",
         held("node", "/usr/bin/node", {"node", "Orvex.app/Contents/Resources/service/server.mjs"}),
         "node (pid 4242)"},
        {"the bundle directory itself is not inside it",
         held("du", "/usr/bin/du", {"du", "-s", "/opt/Other/Orvex.app"}), "du (pid 4242)"},
        {"a name that only starts like the bundle's",
         held("node", "/usr/bin/node", {"node", "/opt/Orvex.app.old/Contents/Resources/s.mjs"}),
         "node (pid 4242)"},
        {"no name: the executable's",
         held("", "/usr/local/bin/listener", {"/usr/local/bin/listener"}), "listener (pid 4242)"},
    };
    for (const auto& [what, holder, description] : cases) {
        // Adds the row's name to a failure; EXPECT_EQ then lets the remaining rows run.
        SCOPED_TRACE(what);
        EXPECT_EQ(portHolderDescription(holder, ownBundle), description);
    }
}

// The script's path contains "/./" and "Resources/../Resources" while the bundle's ends in a
// slash, so comparing the raw strings would miss the match. The text must also show the tidy form,
// /opt/Orvex.app.
TEST(PortHolderDescription, TheOwnBundleIsRecognisedThroughDotsAndTrailingSeparators) {
    const auto holder =
        held("node", "/usr/bin/node",
             {"node", "/opt/./Orvex.app/Contents/Resources/../Resources/service/server.mjs"});
    EXPECT_EQ(portHolderDescription(holder, "/opt/Orvex.app/"),
              "node (pid 4242), Orvex's own service at /opt/Orvex.app, still running");
}

}  // namespace
