#include <unistd.h>

#include "core/app/OrvexApplication.h"

namespace orvex {

ProcessResult OrvexApplication::launchctl(const std::vector<std::string>& arguments) {
    return processRunner.run(launchctlTool, arguments);
}

std::string OrvexApplication::userDomain() {
    return "gui/" + std::to_string(::getuid());
}

std::string OrvexApplication::bundledTarget() {
    return userDomain() + "/" + std::string(ServiceConfiguration::label);
}

std::string OrvexApplication::legacyTarget() {
    return userDomain() + "/" + std::string(ServiceConfiguration::legacyLabel);
}

}  // namespace orvex
