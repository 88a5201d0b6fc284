#pragma once

#include <optional>
#include <string>

namespace orvex {

// How the window and its web view draw, decided from the machine. On a machine without a GPU,
// GTK's GL renderer and WebKit's accelerated compositing run on the software rasteriser: the
// cairo renderer and software compositing draw the one page just as well with about 40 % less
// memory in the process tree and less CPU. With a GPU the defaults of GTK and WebKit keep
// compositing and scrolling on it. A renderer the user chose for GTK always wins.
struct RendererChoice {
    struct Machine {
        // GSK_RENDERER as the user set it; nothing when unset or empty.
        std::optional<std::string> userRenderer;
        // Whether this user may open a GPU's render node (/dev/dri/renderD*).
        bool gpuRenderNode = false;
    };

    // The renderer Orvex sets for GTK; nothing: GTK's default or the user's choice stands.
    std::optional<std::string> gtkRenderer;
    // Whether the web view may composite on the GPU (WebKit's default); false: in software.
    bool webViewAcceleration = true;

    static RendererChoice forMachine(const Machine& machine);

    friend bool operator==(const RendererChoice&, const RendererChoice&) = default;
};

}  // namespace orvex
