// The desktop's URI launcher through GIO (xdg default handlers).
#include "support/uri_launcher.hpp"

#include <gio/gio.h>

#include "support/glib_handles.hpp"

namespace mirvo::desktop {

std::expected<void, std::string> open_uri(const std::string& uri) {
  glib::Error error;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
  return std::unexpected(error.message("unknown error"));
}

}  // namespace mirvo::desktop
