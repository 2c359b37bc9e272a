// The framework's run operation: builds the window "main" with its web view
// from the context, serves the embedded page, wires the bridge, and runs the
// event loop on the calling thread. It returns with an error when the
// application cannot be built, and without one at once when another start
// owns the web data (that one is asked to bring its window forward);
// closing the window ends the process.
#pragma once

#include <expected>
#include <string>

#include "frame/app_builder.hpp"
#include "frame/app_context.hpp"
#include "frame/frame_control.hpp"

namespace mirvo::frame {

std::expected<void, std::string> run_application(AppBuilder builder, AppContext context,
                                                 FrameExtras extras = {});

}  // namespace mirvo::frame
