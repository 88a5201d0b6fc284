#pragma once

#include "core/platform/MenuBar.h"

namespace orvex {

// The menus Orvex installs at launch.
MenuBar standardMenuBar();

}  // namespace orvex
