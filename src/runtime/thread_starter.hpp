// What every part of the run time does to get a thread, and what it does
// when the system refuses one (a process limit, no memory for a stack):
// the work runs on the thread that asked for it, so nothing waits for a
// thread that may never come. The window's main thread is the exception: it
// must never block, so work it asks a thread for waits instead, and the
// start is tried again when one of these threads ends (which then takes the
// work over itself) or, through the main loop, after a short delay.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace mirvo::runtime {

// How long waiting work waits before its start is tried again.
inline constexpr std::chrono::milliseconds THREAD_START_RETRY_DELAY{50};

// The window's main thread, as the run time sees it: its identity, and how to
// have something called there after a delay (its main loop's timer).
struct MainThread {
  std::thread::id id;
  std::function<void(std::chrono::milliseconds delay, std::function<void()> call)> call_later;
};

// Where a piece of work runs.
enum class Placement {
  own_thread,  // a thread started for it (or one that took it over)
  caller,      // the thread that asked for one, at once
};

using ThreadWork = std::move_only_function<void(Placement)>;

// A handle: copies share their waiting work and their main thread.
class ThreadStarter {
public:
  explicit ThreadStarter(MainThread main = {});

  // Runs `work` on a thread of its own; where the system refuses one, on the
  // calling thread, unless that is the main thread, where it waits.
  void start(ThreadWork work) const;

  // The same, for callers that cannot take the work themselves (a thread
  // about to wait on something else): refused, it always waits.
  void start_or_wait(ThreadWork work) const;

  bool on_main_thread() const;

  // How many starts the system refused (a retry's refusal is not counted).
  std::size_t refused_starts() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// Work beside the caller on a thread of its own, or where none can be had,
// on the caller at once. join() (or the destructor) waits for it to end.
// The work must not outlive what it refers to, so this is neither copied
// nor moved.
class HelperThread {
public:
  HelperThread(const ThreadStarter& threads, ThreadWork work);
  ~HelperThread() { join(); }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  void join();

private:
  struct Done;
  std::shared_ptr<Done> done_;
};

}  // namespace mirvo::runtime
