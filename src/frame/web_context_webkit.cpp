#include "frame/web_context_webkit.hpp"

namespace mirvo::frame {
namespace {

std::string below(const char* base, const std::string& name) {
  char* path = g_build_filename(base, name.c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

}  // namespace

std::string web_data_directory(const std::string& identifier) {
  return below(g_get_user_data_dir(), identifier);
}

GObjectPtr<WebKitWebContext> create_web_context(const std::string& identifier) {
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", web_data_directory(identifier).c_str(), "base-cache-directory",
      below(g_get_user_cache_dir(), identifier).c_str(), nullptr));
  return GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace mirvo::frame
