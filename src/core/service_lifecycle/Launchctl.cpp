#include "core/service_lifecycle/ServiceSupervisor.h"

namespace orvex {

ProcessResult ServiceSupervisor::launchctl(const std::vector<std::string>& arguments) {
    return processRunner.run(launchctlTool, arguments);
}

std::string ServiceSupervisor::userDomain(std::uint32_t user) {
    return "gui/" + std::to_string(user);
}

std::string ServiceSupervisor::bundledTarget(std::uint32_t user) {
    return userDomain(user) + "/" + std::string(ServiceConfiguration::label);
}

std::string ServiceSupervisor::legacyTarget(std::uint32_t user) {
    return userDomain(user) + "/" + std::string(ServiceConfiguration::legacyLabel);
}

}  // namespace orvex
