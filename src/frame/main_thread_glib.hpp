// Hands work to the main thread (the one running the default GLib main
// context): GTK and WebKit objects are touched only there.
#pragma once

#include <functional>

#include "runtime/thread_starter.hpp"

namespace mirvo::frame {

using MainThreadWork = std::move_only_function<void()>;

// Runs `work` on the main thread: at once when called there, else queued.
void run_on_main(MainThreadWork work);

bool on_main_thread();

// The calling thread (the one that runs the main loop) as the run time's
// main thread, with the main loop's timer.
runtime::MainThread this_main_thread();

}  // namespace mirvo::frame
