// Test-only control of the running window, for the window test driver. Every
// method may be called from any thread; the work runs on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace mirvo::frame {

struct WindowSizes {
  int width = 0;  // the window's inner size
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int view_width = 0;  // the web view's allocation
  int view_height = 0;
};

class FrameControl {
public:
  virtual ~FrameControl() = default;
  // Runs `body` as the body of an async function in the page's main world:
  // the awaited value when it is a text, nothing for any other value, or the
  // error's text when the web view answered none.
  virtual std::future<std::expected<std::optional<std::string>, std::string>> call_script(std::string body) = 0;
  virtual std::future<WindowSizes> sizes() = 0;
  virtual std::future<void> resize(int width, int height) = 0;
  // Saves the visible part of the web view as a PNG file.
  virtual std::future<std::expected<void, std::string>> snapshot(std::string png_path) = 0;
  // Loads an address in the web view, as if the page navigated there (so an
  // address of another origin is refused).
  virtual std::future<void> load(std::string uri) = 0;
  // Closes the window as the user's close button does.
  virtual void close() = 0;
};

// What a test harness adds to the window; the shipped program passes none.
struct FrameExtras {
  // Called on the main thread once the window shows, before the loop runs.
  std::function<void(FrameControl&)> on_started;
};

}  // namespace mirvo::frame
