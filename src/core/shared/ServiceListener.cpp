/*
 * Decides who is behind the service port by matching its listening sockets against the expected
 * user and the unit's control group. A check runs from cheap to costly: list the sockets, compare
 * owners, look up earlier proofs, and only then ask for the control group and the processes
 * holding a socket. Proofs are carried from one check to the next.
 */
#include "core/shared/ServiceListener.h"

#include <algorithm>

#include "core/platform/LoginItemsService.h"
#include "core/platform/PortInspector.h"
#include "core/runtime/Error.h"

namespace orvex {

ServiceListener::ServiceListener(PortInspector* inspector, LoginItemsService& service,
                                 std::int64_t port, std::uint32_t user)
    : inspector_(inspector), service_(service), port_(port), user_(user) {}

ServiceListener::Verdict ServiceListener::check() {
    if (inspector_ == nullptr) {
        return Verdict::stranger;
    }
    const std::vector<PortListener> listeners = inspector_->listenersOf(port_);
    // A closed socket's inode may, much later, name another one.
    std::erase_if(proved_, [&](std::uint64_t socket) {
        return std::ranges::none_of(
            listeners, [&](const PortListener& listener) { return listener.socket == socket; });
    });
    // The pruning above has run by now, so an empty port also clears every proof, and a restarted
    // service is proved anew.
    if (listeners.empty()) {
        return Verdict::nothing;
    }
    // Every listener, on any address: the request goes to whichever the kernel picks.
    if (std::ranges::any_of(
            listeners, [&](const PortListener& listener) { return listener.owner != user_; })) {
        return Verdict::stranger;
    }
    const auto isProved = [&](const PortListener& listener) {
        return std::ranges::find(proved_, listener.socket) != proved_.end();
    };
    if (std::ranges::all_of(listeners, isProved)) {
        return Verdict::service;
    }

    // Stays empty when the question throws, which the test below turns into a stranger verdict.
    std::string unitGroup;
    try {
        unitGroup = service_.activity().controlGroup;
    } catch (const Error&) {
        // Unknown: nothing can be proved.
    }
    // The root would hold every process.
    if (unitGroup.empty() || unitGroup == "/") {
        return Verdict::stranger;
    }
    for (const PortListener& listener : listeners) {
        if (isProved(listener)) {
            continue;
        }
        if (!heldByUnit(listener.socket, unitGroup)) {
            return Verdict::stranger;
        }
        // Recorded one by one, so sockets proved before a stranger turns up need no second lookup
        // at the next check.
        proved_.push_back(listener.socket);
    }
    return Verdict::service;
}

bool ServiceListener::heldByUnit(std::uint64_t socket, const std::string& unitGroup) {
    // The closing slash keeps siblings out: for "/a/unit", "/a/unit/x" matches but "/a/unit2" does
    // not.
    const std::string below = unitGroup.ends_with('/') ? unitGroup : unitGroup + "/";
    return std::ranges::any_of(
        inspector_->controlGroupsHolding(socket),
        [&](const std::string& group) { return group == unitGroup || group.starts_with(below); });
}

}  // namespace orvex
