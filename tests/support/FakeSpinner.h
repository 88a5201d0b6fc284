#pragma once

#include "core/platform/Spinner.h"
#include "support/Trace.h"

namespace orvex::testing {

class FakeSpinner final : public Spinner {
  public:
    explicit FakeSpinner(Trace& trace) : trace_(trace) {}

    void show() override {
        trace_.add("spinner.show");
        ++showCalls;
        visible = true;
    }
    void hide() override {
        trace_.add("spinner.hide");
        ++hideCalls;
        visible = false;
    }

    // As built: visible but not animating; `visible` means shown and animating.
    bool visible = false;
    int showCalls = 0;
    int hideCalls = 0;

  private:
    Trace& trace_;
};

}  // namespace orvex::testing
