#include "frame/web_context_webkit.hpp"

#include "support/os_error.hpp"
#include "support/paths.hpp"

namespace mirvo::frame {
namespace {

std::string below(const char* base, const std::string& name) {
  glib::Chars path(g_build_filename(base, name.c_str(), nullptr));
  return path.get();
}

}  // namespace

// WebKit's GPU painter keeps every picture twice, decoded and as a texture,
// and where the only GL is a software one (no GPU driver, a virtual display)
// both copies are in the web process: a wedding album's grid of 1,800-pixel
// previews took it past 2 GB and its painting workers crashed. The page is
// lists, forms and picture grids, which the CPU painter draws in tiles with
// about a third of the memory and no slower.
void paint_web_content_on_cpu() {
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

std::string web_data_directory(const std::string& identifier) {
  return below(g_get_user_data_dir(), identifier);
}

std::expected<glib::Object<WebKitWebContext>, std::string> create_web_context(const std::string& identifier) {
  const std::string data = web_data_directory(identifier);
  const std::string cache = below(g_get_user_cache_dir(), identifier);
  // Local storage holds the cloud session with its refresh token: both
  // folders are made the user's alone before the web view writes into them,
  // since WebKit makes its own folders and files as the umask allows.
  for (const std::string& folder : {data, cache}) {
    if (auto made = files::make_private_directory(folder); !made) {
      return std::unexpected("cannot make the web view's folder " + folder + ": " + files::os_error_text(made.error()));
    }
  }
  glib::Object<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  glib::Object<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  // One page that lives as long as the window: the browser's cache model
  // would keep hundreds of megabytes of pictures decoded after they left the
  // screen (a wedding album's previews), the document browser's keeps few.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

}  // namespace mirvo::frame
