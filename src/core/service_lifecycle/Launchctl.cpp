#include "core/platform/LoginItemsService.h"
#include "core/runtime/OffLoop.h"
#include "core/service_lifecycle/ServiceSupervisor.h"

namespace orvex {

// launchctl and the login-items service wait for the service manager: a bootout waits for
// the job to stop (up to its stop time-out), a registration for the unit to start. Each call
// is a blocking call of its port made off the loop, and the sequence resumes on the loop with
// its answer: the ports keep their deadlines, process groups and errors exactly, and the
// calls of one sequence still run one after another, in the same order.

Task<ProcessResult> ServiceSupervisor::launchctl(std::vector<std::string> arguments) {
    auto running = offLoop<ProcessResult>(loop, [this, arguments = std::move(arguments)] {
        return processRunner.run(launchctlTool, arguments);
    });
    co_return co_await running;
}

Task<LoginItemStatus> ServiceSupervisor::serviceStatus() {
    auto reading = offLoop<LoginItemStatus>(loop, [this] { return service.status(); });
    co_return co_await reading;
}

Task<void> ServiceSupervisor::registerAgent() {
    auto registering = offLoop<void>(loop, [this] { service.registerService(); });
    co_await registering;
}

Task<void> ServiceSupervisor::unregisterAgent() {
    auto unregistering = offLoop<void>(loop, [this] { service.unregister(); });
    co_await unregistering;
}

Task<void> ServiceSupervisor::startJob() {
    auto starting = offLoop<void>(loop, [this] { service.start(); });
    co_await starting;
}

Task<ServiceActivity> ServiceSupervisor::jobActivity() {
    auto reading = offLoop<ServiceActivity>(loop, [this] { return service.activity(); });
    co_return co_await reading;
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
