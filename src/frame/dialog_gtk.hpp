// The dialog facility: its open command shows the native file or folder
// chooser without blocking the main loop.
#pragma once

#include "frame/app_builder.hpp"

namespace mirvo::frame {

Facility dialog_facility();

}  // namespace mirvo::frame
