// The classification of what `launchctl print` shows for the agent's label: any output is
// classified without fault, and a job printed by the launchctl tool is classified by the
// fields that tie it to a bundle alone, whatever its other values hold.
//
// Input: "job\n" then NUL-separated values for the job's other fields; or a first line with
// the tool's exit status, then its output.

#include <charconv>

#include "FuzzCheck.h"
#include "core/config/ServiceConfiguration.h"
#include "platform/linux/systemd/JobDescription.h"

using namespace orvex;
using fuzz::check;

namespace {

const std::filesystem::path bundle = "/opt/Orvex.app";

std::optional<std::string> launcherProcess(std::int32_t) {
    return (bundle / "Contents/Helpers/orvex-service").string();
}

BundledServiceState classify(const JobDescription& job) {
    return ServiceConfiguration::bundledServiceState(0, job.text(), bundle, launcherProcess);
}

JobDescription bundledJob() {
    JobDescription job;
    job.target = "gui/0/com.quorlan.orvex.service";
    job.state = "running";
    job.path = (bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist").string();
    job.program = (bundle / "Contents/Helpers/orvex-service").string();
    job.programIdentifier = "Contents/Helpers/orvex-service";
    job.bundleVersion = "7";
    job.bundlePath = bundle.string();
    job.pid = 4242;
    job.arguments = {job.program.value()};
    job.standardOutPath = "/home/user/Library/Logs/Orvex/service.log";
    job.standardErrorPath = job.standardOutPath;
    job.unitName = "com.quorlan.orvex.service.service";
    job.unitFile = "/home/user/.local/share/systemd/user/com.quorlan.orvex.service.service";
    return job;
}

void checkValuesStayInTheirFields(std::string_view input) {
    std::vector<std::string> values;
    while (true) {
        const std::size_t end = input.find('\0');
        values.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        input.remove_prefix(end + 1);
    }
    const auto value = [&values](std::size_t index) {
        return index < values.size() ? values[index] : std::string();
    };

    const JobDescription plain = bundledJob();
    JobDescription odd = plain;
    odd.state = value(0);
    odd.arguments.push_back(value(1));
    odd.environment[value(2).empty() ? "NAME" : value(2)] = value(3);
    odd.workingDirectory = value(4);
    odd.standardOutPath = value(5);
    odd.lastExitField = "last exit code";
    odd.lastExitValue = value(6);
    odd.unitFile = value(7);
    check(classify(odd) == classify(plain), "no value poses as a field that ties a job to a bundle");

    // The same values in a job of another bundle never make it this bundle's.
    JobDescription other = odd;
    other.path = "/elsewhere/Orvex.app/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist";
    other.bundlePath = "/elsewhere/Orvex.app";
    other.program = "/elsewhere/Orvex.app/Contents/Helpers/orvex-service";
    check(classify(other) == BundledServiceState::stale, "a job of another bundle is stale");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FirstLine input(fuzz::text(data, size));
    if (input.line == "job") {
        checkValuesStayInTheirFields(input.rest);
        return 0;
    }
    std::int32_t status = 0;
    std::from_chars(input.line.data(), input.line.data() + input.line.size(), status);
    const auto state =
        ServiceConfiguration::bundledServiceState(status, input.rest, bundle, launcherProcess);
    check(status == 0 || state == BundledServiceState::unloaded,
          "a failed print means no job is loaded");
    return 0;
}
