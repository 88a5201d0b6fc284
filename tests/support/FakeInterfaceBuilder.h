/*
 * Hands the application fake window parts in place of real ones and remembers the menu bar and
 * window description it was given. The builder and the parts it creates write to one trace, so a
 * test can check the order of calls across them.
 */
#pragma once

#include <memory>
#include <optional>

#include "core/platform/InterfaceBuilder.h"
#include "support/FakeMainWindow.h"
#include "support/FakeSpinner.h"
#include "support/FakeWebView.h"
#include "support/Trace.h"

namespace orvex::testing {

// Builds fake window parts and keeps a pointer to each for the test; the application owns
// them.
class FakeInterfaceBuilder final : public InterfaceBuilder {
  public:
    explicit FakeInterfaceBuilder(Trace& trace) : trace_(trace) {}

    void installMenuBar(const MenuBar& bar) override {
        trace_.add("interface.menuBar");
        menuBar = bar;
    }
    MainWindowParts createMainWindow(const WindowDescription& wanted) override {
        trace_.add("interface.createMainWindow");
        description = wanted;
        auto createdWindow = std::make_unique<FakeMainWindow>(trace_);
        auto createdWebView = std::make_unique<FakeWebView>(trace_);
        auto createdSpinner = std::make_unique<FakeSpinner>(trace_);
        // The plain pointers are taken before ownership moves to the caller; moving a unique_ptr
        // leaves its object in place, so they stay valid until the owner destroys the part.
        window = createdWindow.get();
        webView = createdWebView.get();
        spinner = createdSpinner.get();
        return {std::move(createdWindow), std::move(createdWebView), std::move(createdSpinner)};
    }

    std::optional<MenuBar> menuBar;
    std::optional<WindowDescription> description;
    // Null until createMainWindow runs; a further call points all three at the new parts.
    FakeMainWindow* window = nullptr;
    FakeWebView* webView = nullptr;
    FakeSpinner* spinner = nullptr;

  private:
    Trace& trace_;
};

}  // namespace orvex::testing
