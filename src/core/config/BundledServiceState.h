#pragma once

namespace orvex {

// How the job loaded under the agent's label relates to this bundle.
enum class BundledServiceState {
    // No job is loaded under the label.
    unloaded,
    // A job is loaded and every piece of evidence ties it to this bundle.
    current,
    // A job is loaded but some evidence ties it elsewhere, or nothing ties it anywhere.
    stale,
};

}  // namespace orvex
