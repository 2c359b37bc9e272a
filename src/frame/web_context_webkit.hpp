// The web context of the window: persistent website data below the user's
// data folder, named after the application identifier, so local storage
// survives a restart. Both folders are the user's alone.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>

#include "support/glib_handles.hpp"

namespace mirvo::frame {

// Has the web process paint the page with the CPU, composited as before,
// unless the user's environment already chose (WebKit reads this variable
// once, in each web process it starts). Call it before GTK starts and before
// any other thread may read the environment.
void paint_web_content_on_cpu();

// $XDG_DATA_HOME/{identifier} (default ~/.local/share/{identifier}).
std::string web_data_directory(const std::string& identifier);

// Makes the data and cache folders (0700) first; the error names the folder
// that could not be made.
std::expected<glib::Object<WebKitWebContext>, std::string> create_web_context(const std::string& identifier);

}  // namespace mirvo::frame
