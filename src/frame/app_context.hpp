// AppContext: the whole compiled-in configuration the frame runs the
// application with; start-up (app/generate_context) builds it once per run.
// Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/permission_table.hpp"
#include "frame/frontend_assets.hpp"

namespace mirvo::frame {

struct WindowSettings {
  std::string label = "main";
  std::string page = "index.html";  // a page of the embedded files
  std::string title = "Mirvo Studio";
  int width = 1180;
  int height = 780;
  int min_width = 980;
  int min_height = 680;
  bool resizable = true;
  bool closable = true;
  bool decorated = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  // Files dropped on the window are taken by the native side; the page
  // never sees a drop and is never navigated by one.
  bool file_drop_enabled = true;
  bool devtools = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the web view's data folder
  std::vector<WindowSettings> windows;
  std::string content_security_policy;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
};

struct AppContext {
  AppConfig config;
  WindowIcon default_window_icon;
  bridge::PermissionTable permissions;
  FrontendAssets assets;
};

}  // namespace mirvo::frame
