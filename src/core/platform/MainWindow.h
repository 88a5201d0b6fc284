#pragma once

namespace orvex {

// The one main window, created once at launch and hidden, never destroyed, on close.
class MainWindow {
public:
    virtual ~MainWindow() = default;

    // Restores it if minimized, brings it to the front and activates the application.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void zoom() = 0;

    virtual bool isFullScreen() const = 0;
    virtual void setFullScreen(bool fullScreen) = 0;

    // Signed out: the dark chrome; signed in: the desktop's standard window background.
    virtual void setSignedInChrome(bool signedIn) = 0;
    // Places the window controls in the title row; `x` of each control, row `height`.
    virtual void placeWindowButtons(double closeX, double minimizeX, double zoomX,
                                    double rowHeight) = 0;
    // Starts a move of the window driven by the pointer (the desktop's own move operation).
    virtual void beginMove() = 0;

    // Whether a dialog is attached to the window right now.
    virtual bool hasAttachedSheet() const = 0;
    // Remembers the frame for the next launch.
    virtual void saveFrame() = 0;
};

}  // namespace orvex
