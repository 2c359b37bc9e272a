// Hands work to the main thread (the one running the default GLib main
// context): GTK and WebKit objects are touched only there.
#pragma once

#include <functional>

namespace mirvo::frame {

using MainThreadWork = std::move_only_function<void()>;

// Runs `work` on the main thread: at once when called there, else queued.
void run_on_main(MainThreadWork work);

bool on_main_thread();

}  // namespace mirvo::frame
