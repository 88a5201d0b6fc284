/*
 * Models a main window as plain state that the application changes through its calls and a test
 * reads or presets. Most changes also go to the shared trace, which gives their order relative to
 * other fakes; queries and button placement do not. Nothing is drawn and no change is reported
 * back to the application.
 */
#pragma once

#include "core/platform/MainWindow.h"
#include "support/Trace.h"

namespace orvex::testing {

class FakeMainWindow final : public MainWindow {
  public:
    explicit FakeMainWindow(Trace& trace) : trace_(trace) {}

    void show() override {
        trace_.add("window.show");
        ++showCalls;
        visible = true;
        // Showing also restores a minimized window, whereas hide() leaves the minimized flag as it
        // was.
        minimized = false;
    }
    void hide() override {
        trace_.add("window.hide");
        visible = false;
    }
    void minimize() override {
        trace_.add("window.minimize");
        // The window still counts as visible while minimized, so a test has to look at both flags.
        minimized = true;
    }
    void zoom() override {
        trace_.add("window.zoom");
        ++zoomCalls;
    }
    bool isFullScreen() const override { return fullScreen; }
    void setFullScreen(bool value) override {
        trace_.add(value ? "window.fullScreen on" : "window.fullScreen off");
        fullScreen = value;
    }
    void setSignedInChrome(bool signedIn) override {
        trace_.add(signedIn ? "window.chrome signedIn" : "window.chrome signedOut");
        signedInChrome = signedIn;
    }
    void placeWindowButtons(double closeX, double minimizeX, double zoomX,
                            double rowHeight) override {
        // Only the latest placement is kept; the counter tells a repeated identical placement from
        // none at all.
        buttons = {closeX, minimizeX, zoomX, rowHeight};
        ++buttonPlacements;
    }
    void beginMove() override {
        trace_.add("window.beginMove");
        ++moves;
    }
    bool hasAttachedSheet() const override { return attachedSheet; }
    void saveFrame() override {
        trace_.add("window.saveFrame");
        ++frameSaves;
    }

    struct Buttons {
        double closeX = 0;
        double minimizeX = 0;
        double zoomX = 0;
        double rowHeight = 0;
        // Compares all four numbers exactly, with no rounding tolerance.
        friend bool operator==(const Buttons&, const Buttons&) = default;
    };

    bool visible = false;
    bool minimized = false;
    bool fullScreen = false;
    bool signedInChrome = false;
    bool attachedSheet = false;
    Buttons buttons;
    int showCalls = 0;
    int zoomCalls = 0;
    int buttonPlacements = 0;
    int moves = 0;
    int frameSaves = 0;

  private:
    Trace& trace_;
};

}  // namespace orvex::testing
