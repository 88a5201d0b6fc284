#include "core/app/RendererChoice.h"

namespace orvex {

RendererChoice RendererChoice::forMachine(const Machine& machine) {
    if (machine.userRenderer) {
        // The web view composites the way the window draws: in software under cairo.
        return {.gtkRenderer = std::nullopt, .webViewAcceleration = *machine.userRenderer != "cairo"};
    }
    if (machine.gpuRenderNode) {
        return {.gtkRenderer = std::nullopt, .webViewAcceleration = true};
    }
    return {.gtkRenderer = "cairo", .webViewAcceleration = false};
}

}  // namespace orvex
