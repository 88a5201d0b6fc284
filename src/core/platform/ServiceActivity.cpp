/*
 * Words a job's last exit as a predicate, leaving the subject to the caller.
 */
#include "core/platform/ServiceActivity.h"

namespace orvex {

std::string ServiceActivity::Exit::description() const {
    const std::string signal =
        std::to_string(value) + (signalName.empty() ? "" : " (" + signalName + ")");
    switch (kind) {
        case Kind::exited:
            return "exited with status " + std::to_string(value) +
                   (setupFailure.empty() ? "" : " (" + setupFailure + ")");
        case Kind::killed:
            return "was ended by signal " + signal;
        case Kind::dumpedCore:
            return "crashed with signal " + signal;
    }
    // Reached only if kind holds a value outside the three enumerators.
    return {};
}

}  // namespace orvex
