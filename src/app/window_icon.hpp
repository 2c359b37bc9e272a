// The compiled-in 32 x 32 window icon: the product initial "M" in light grey
// inside a thin circle on a dark green-grey square with transparent corners.
#pragma once

#include "frame/app_context.hpp"

namespace mirvo::app {

inline constexpr int WINDOW_ICON_SIZE = 32;

frame::WindowIcon default_window_icon();

}  // namespace mirvo::app
