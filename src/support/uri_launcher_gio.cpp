// The desktop's URI launcher through GIO (xdg default handlers).
#include "support/uri_launcher.hpp"

#include <gio/gio.h>

namespace mirvo::desktop {

std::expected<void, std::string> open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return std::unexpected(message);
}

}  // namespace mirvo::desktop
