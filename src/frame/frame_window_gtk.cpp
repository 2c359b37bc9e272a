/*
 * Builds the one GTK window with its WebKit web view, and implements FrameControl on it for the
 * test driver. The constructor applies the window settings and wires the close and
 * web-process-crash handlers. show() records the page address, which the crash handler later
 * reloads with the reload mark. Each FrameControl method hands its GTK or WebKit work to
 * run_on_main and returns a future that is set there. For WebKit's asynchronous calls, the state
 * holding the promise is released into the callback's user data. The callback takes it back and
 * frees it after setting the value.
 */
#include "frame/frame_window_gtk.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "frame/main_thread_glib.hpp"
#include "frame/page_origin.hpp"
#include "support/glib_handles.hpp"

namespace mirvo::frame {
namespace {

// Closing the window ends the process at once with status 0; running
// commands are not awaited.
[[noreturn]] void end_process() {
  // _exit runs no atexit handlers and flushes no stdio buffers, so buffered output is flushed by
  // hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

glib::Object<GdkPixbuf> icon_pixbuf(const WindowIcon& icon) {
  // The pixels must be exactly width × height × 4 bytes: a 16×16 icon needs 1024. A zero width or
  // any other length gives null, and the window keeps its default icon.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return nullptr;
  // The copy owns its pixels; the view of the icon's bytes is dropped.
  glib::Object<GdkPixbuf> borrowed(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                            icon.height, icon.width * 4, nullptr, nullptr));
  return glib::Object<GdkPixbuf>(gdk_pixbuf_copy(borrowed.get()));
}

using CairoSurface = glib::Owned<cairo_surface_t, cairo_surface_destroy>;

}  // namespace

// All window settings are applied before the view exists. The minimum size is set twice: as a
// window geometry hint and as the view's size request.
FrameWindow::FrameWindow(const WindowSettings& settings, const WindowIcon& icon, WebKitWebContext* context,
                         WebKitUserContentManager* content)
    : label_(settings.label), min_width_(settings.min_width), min_height_(settings.min_height) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_decorated(window_, settings.decorated);
  gtk_window_set_deletable(window_, settings.closable);
  gtk_window_set_keep_above(window_, settings.always_on_top);
  GdkGeometry geometry{};
  geometry.min_width = settings.min_width;
  geometry.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (auto pixbuf = icon_pixbuf(icon)) gtk_window_set_icon(window_, pixbuf.get());
  // The handler never returns, so the window is never actually closed: closing through the button
  // or through close() ends the process here. The destroy handler covers a window destroyed by any
  // other path.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     end_process();
                   }),
                   nullptr);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_process(); }), nullptr);

  // The web context and the content manager are set as properties at creation, because WebKit
  // takes them only at construction.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  WebKitSettings* web = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(web, settings.devtools);
  webkit_settings_set_enable_javascript(web, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(view_), settings.min_width, settings.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (settings.file_drop_enabled) {
    // Drops are the native side's: the web view takes none, so a dropped
    // file never navigates the page.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
  }
  // `this` is the handler's user data. The window is never freed before the process ends, so the
  // pointer stays valid.
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // Maximize and fullscreen are requested before the window is shown; GTK applies them when it
  // maps the window.
  if (settings.maximized) gtk_window_maximize(window_);
  if (settings.fullscreen) gtk_window_fullscreen(window_);
}

void FrameWindow::show(const std::string& uri) {
  // The address is stored before loading so that a later web-process crash reloads this same page.
  page_uri_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void FrameWindow::present() {
  gtk_window_present(window_);
}

void FrameWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  // A termination asked for through WebKit's API is not a crash, so the page is not reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A lost web process would leave the window on its last frame: the page
  // is loaded again, every time, and told why (its session is in local
  // storage). Loaded from the main loop, not from inside WebKit's report.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* window = static_cast<FrameWindow*>(data);
        // with_reload_mark drops any query or fragment of the stored address before adding its own
        // query.
        webkit_web_view_load_uri(window->view_, with_reload_mark(window->page_uri_).c_str());
        return G_SOURCE_REMOVE;
      },
      self);
}

std::future<std::expected<std::optional<std::string>, std::string>> FrameWindow::call_script(std::string body) {
  using Answer = std::expected<std::optional<std::string>, std::string>;
  auto promise = std::make_unique<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  run_on_main([this, body = std::move(body), promise = std::move(promise)]() mutable {
    // A length of -1 means the body ends at its nul byte. The nulls pass no arguments, use the
    // default world, no source address and no cancellable.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::promise<Answer>> promise(static_cast<std::promise<Answer>*>(data));
          glib::Error error;
          glib::Object<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
          // Only a missing value that comes with an error counts as failure. A result with no
          // value and no error gives an empty optional.
          if (!value && error) {
            promise->set_value(std::unexpected(error.message("")));
            return;
          }
          std::optional<std::string> text;
          // Only a JavaScript string gives text: a result of 42 gives nothing, while "42" gives
          // "42".
          if (value && jsc_value_is_string(value.get())) text = glib::Chars(jsc_value_to_string(value.get())).get();
          promise->set_value(std::move(text));
        },
        promise.release());
  });
  return future;
}

// All six numbers are read in one main-thread turn, so they describe the same moment. The minimums
// come from the settings kept at construction, not from GTK.
std::future<WindowSizes> FrameWindow::sizes() {
  std::promise<WindowSizes> promise;
  std::future<WindowSizes> future = promise.get_future();
  run_on_main([this, promise = std::move(promise)]() mutable {
    WindowSizes sizes;
    gtk_window_get_size(window_, &sizes.width, &sizes.height);
    sizes.min_width = min_width_;
    sizes.min_height = min_height_;
    sizes.view_width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    sizes.view_height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    promise.set_value(sizes);
  });
  return future;
}

std::future<void> FrameWindow::resize(int width, int height) {
  std::promise<void> promise;
  std::future<void> future = promise.get_future();
  // The future is set once the resize has been asked for, not once the window manager has applied
  // it.
  run_on_main([this, width, height, promise = std::move(promise)]() mutable {
    gtk_window_resize(window_, width, height);
    promise.set_value();
  });
  return future;
}

std::future<std::expected<void, std::string>> FrameWindow::snapshot(std::string png_path) {
  struct Pending {
    std::promise<std::expected<void, std::string>> promise;
    std::string path;
  };
  auto pending = std::make_unique<Pending>(Pending{{}, std::move(png_path)});
  auto future = pending->promise.get_future();
  run_on_main([this, pending = std::move(pending)]() mutable {
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          glib::Error error;
          CairoSurface surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
          if (!surface) {
            // "no snapshot" is the fallback text when WebKit gave no error message.
            pending->promise.set_value(std::unexpected(error.message("no snapshot")));
            return;
          }
          cairo_status_t status = cairo_surface_write_to_png(surface.get(), pending->path.c_str());
          // The surface is freed before the promise is set, so a waiting caller sees the PNG
          // already written.
          surface.reset();
          if (status != CAIRO_STATUS_SUCCESS) {
            pending->promise.set_value(std::unexpected(std::string(cairo_status_to_string(status))));
          } else {
            pending->promise.set_value({});
          }
        },
        pending.release());
  });
  return future;
}

std::future<void> FrameWindow::load(std::string uri) {
  std::promise<void> promise;
  std::future<void> future = promise.get_future();
  // The future resolves when the load is asked for. It does not wait for the page to finish
  // loading or for the navigation to be refused.
  run_on_main([this, uri = std::move(uri), promise = std::move(promise)]() mutable {
    webkit_web_view_load_uri(view_, uri.c_str());
    promise.set_value();
  });
  return future;
}

// No future is returned: closing emits delete-event, whose handler ends the process.
void FrameWindow::close() {
  run_on_main([this] { gtk_window_close(window_); });
}

}  // namespace mirvo::frame
