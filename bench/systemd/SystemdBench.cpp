// Times the service-manager paths a user waits for: registering the bundled agent until the
// service answers healthz, unregistering until the port is free, and `launchctl bootout` of
// the running job until the port is free. Run it beside a user manager:
//
//   scripts/with-user-manager.sh BUILD/bench/systemd-bench BUNDLE LAUNCHCTL [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/PropertyList.h"
#include "platform/linux/posix/ChildProcess.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "support/LoopbackProbes.h"

namespace {

using Clock = std::chrono::steady_clock;

using orvex::testing::loopback::healthy;
using orvex::testing::loopback::portIsFree;

// Milliseconds from now until the condition holds, polling every 5 ms; throws after 60 s.
double millisecondsUntil(Clock::time_point start, const std::function<bool()>& condition) {
    // The condition is tried before the clock, so one that already holds returns at once with no
    // sleep. The 60 seconds count from `start`, which may lie well before this call. Because of
    // the pause between tries, a result can come out about 5 ms late.
    while (!condition()) {
        if (Clock::now() - start > std::chrono::seconds(60)) {
            throw std::runtime_error("gave up after 60 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const std::string& name, std::vector<double> samples) {
    // Sorting puts the median in the middle: with the default 7 runs it is index 3, the fourth
    // smallest. For an even count, say 6, index 3 is the upper of the two middle values, not their
    // mean.
    std::sort(samples.begin(), samples.end());
    std::printf("%-34s median %7.1f ms   min %7.1f   max %7.1f   (%zu runs)\n", name.c_str(),
                samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " BUNDLE LAUNCHCTL [RUNS]\n";
        return 2;
    }
    const std::filesystem::path bundle = argv[1];
    const std::string launchctl = argv[2];
    const int runs = argc > 3 ? std::stoi(argv[3]) : 7;
    const std::string plist = "com.quorlan.orvex.service.plist";
    const orvex::PropertyList definition =
        orvex::PropertyList::readFile(bundle / "Contents/Library/LaunchAgents" / plist);
    // The port comes from the agent's own definition, so the probes ask the same port that the
    // service is told to use.
    const int port =
        std::stoi(*definition.find("EnvironmentVariables")->find("EMRO_DURABLE_PORT")->string());
    // For user 1000 this is gui/1000/com.quorlan.orvex.service.
    const std::string target = "gui/" + std::to_string(::getuid()) + "/com.quorlan.orvex.service";

    orvex::SystemdLoginItems service(bundle, plist);
    std::vector<double> registerCall, registerToHealthy, unregisterToFree, bootoutCall,
        bootoutToFree;
    try {
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            service.registerService();
            // A condition that is true at once turns the helper into a plain stopwatch for the
            // call alone. The next line keeps the same `start`, so its figure includes the call as
            // well as the wait for healthz.
            registerCall.push_back(millisecondsUntil(start, [] { return true; }));
            registerToHealthy.push_back(millisecondsUntil(start, [&] { return healthy(port); }));

            start = Clock::now();
            service.unregister();
            unregisterToFree.push_back(millisecondsUntil(start, [&] { return portIsFree(port); }));

            // The bootout needs a running job, and the unregister above took it away. This
            // registration and the wait for health are not timed; `start` is set again only
            // afterwards.
            service.registerService();
            millisecondsUntil(Clock::now(), [&] { return healthy(port); });
            start = Clock::now();
            // The measured time includes starting the launchctl process, as it would for somebody
            // typing the command.
            if (orvex::runChild({launchctl, "bootout", target}).status != 0) {
                throw std::runtime_error("bootout failed");
            }
            bootoutCall.push_back(millisecondsUntil(start, [] { return true; }));
            bootoutToFree.push_back(millisecondsUntil(start, [&] { return portIsFree(port); }));
            try {
                service.unregister();
            } catch (const orvex::Error&) {
                // Only the port matters here; the next run registers anew.
            }
        }
    } catch (const std::exception& error) {
        // The reports come after the loop, so a failure in any run prints no figures, not even
        // those of the runs already finished.
        std::cerr << "systemd-bench: " << error.what() << "\n";
        return 1;
    }
    report("register (call returns)", registerCall);
    report("register to healthy", registerToHealthy);
    report("unregister to port free", unregisterToFree);
    report("launchctl bootout (call returns)", bootoutCall);
    report("launchctl bootout to port free", bootoutToFree);
    return 0;
}
