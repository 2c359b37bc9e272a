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
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  // Files dropped on the window are taken by the native side; the page
  // never sees a drop and is never navigated by one.
  bool file_drop_enabled = true;
  bool private_browsing = false;
  bool devtools = false;
  bool zoom_hotkeys = false;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the web view's data folder
  std::vector<WindowSettings> windows;
  std::string content_security_policy;
  std::string dev_url;       // development only; never loaded by the program
  std::string frontend_dir;  // build time only
};

struct AppPackage {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
};

struct AppContext {
  AppConfig config;
  AppPackage package;
  WindowIcon default_window_icon;
  bridge::PermissionTable permissions;
  FrontendAssets assets;
};

}  // namespace mirvo::frame
