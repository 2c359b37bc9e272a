#include "frame/main_thread_glib.hpp"

#include <glib.h>

#include <thread>
#include <utility>

namespace mirvo::frame {

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

void run_on_main(MainThreadWork work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Always queued: g_main_context_invoke would run the work on this thread
  // whenever the main thread does not hold the context at that moment
  // (before its loop runs, or between two loops), and WebKit's and the
  // script engine's objects would then be touched and released here.
  auto* boxed = new MainThreadWork(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<MainThreadWork*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<MainThreadWork*>(data); });
}

runtime::MainThread this_main_thread() {
  return runtime::MainThread{
      .id = std::this_thread::get_id(),
      .call_later =
          [](std::chrono::milliseconds delay, std::function<void()> call) {
            auto* boxed = new std::function<void()>(std::move(call));
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                [](gpointer data) -> gboolean {
                  (*static_cast<std::function<void()>*>(data))();
                  return G_SOURCE_REMOVE;
                },
                boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
          },
  };
}

}  // namespace mirvo::frame
