#pragma once

namespace orvex {

// The loading spinner centred over the web view.
class Spinner {
  public:
    virtual ~Spinner() = default;

    // Visible and animating.
    virtual void show() = 0;
    // Hidden and stopped.
    virtual void hide() = 0;
};

}  // namespace orvex
