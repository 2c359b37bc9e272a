#include "frame/main_thread_glib.hpp"

#include <glib.h>

namespace mirvo::frame {

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

void run_on_main(MainThreadWork work) {
  auto* boxed = new MainThreadWork(std::move(work));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<MainThreadWork*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<MainThreadWork*>(data); });
}

}  // namespace mirvo::frame
