#include "core/app/OrvexApplication.h"

namespace orvex {

ProcessResult OrvexApplication::launchctl(const std::vector<std::string>& arguments) {
    return processRunner.run(launchctlTool, arguments);
}

std::string OrvexApplication::userDomain(std::uint32_t user) {
    return "gui/" + std::to_string(user);
}

std::string OrvexApplication::bundledTarget(std::uint32_t user) {
    return userDomain(user) + "/" + std::string(ServiceConfiguration::label);
}

std::string OrvexApplication::legacyTarget(std::uint32_t user) {
    return userDomain(user) + "/" + std::string(ServiceConfiguration::legacyLabel);
}

}  // namespace orvex
