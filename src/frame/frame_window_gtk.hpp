// The one window "main" with its web view, from the window settings. When
// the web view's process ends, the page is loaded again with the reload mark.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "frame/app_context.hpp"
#include "frame/frame_control.hpp"

namespace mirvo::frame {

class FrameWindow final : public FrameControl {
public:
  FrameWindow(const WindowSettings& settings, const WindowIcon& icon, WebKitWebContext* context,
              WebKitUserContentManager* content);
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const std::string& label() const { return label_; }
  void show(const std::string& uri);
  // Brings the window forward (out of the task bar, above the others).
  void present();

  std::future<std::expected<std::optional<std::string>, std::string>> call_script(std::string body) override;
  std::future<WindowSizes> sizes() override;
  std::future<void> resize(int width, int height) override;
  std::future<std::expected<void, std::string>> snapshot(std::string png_path) override;
  std::future<void> load(std::string uri) override;
  void close() override;

private:
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  std::string label_;
  std::string page_uri_;  // what show() loaded
  int min_width_;
  int min_height_;
  // Owned by GTK's toplevel list; the process ends with the window.
  GtkWindow* window_;
  WebKitWebView* view_;
};

}  // namespace mirvo::frame
