/*
 * Starts detached pthreads for work and decides what happens when the system refuses one. Off the
 * main thread, refused work runs on the caller; on the main thread, or through start_or_wait, it
 * joins a waiting queue. Whichever started thread finishes its work next drains that queue, and so
 * does a retry the main loop runs after THREAD_START_RETRY_DELAY. Only one retry is planned at a
 * time, and it holds the state weakly. HelperThread adds a done flag so a caller can wait for one
 * piece of work.
 */
#include "runtime/thread_starter.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace mirvo::runtime {

struct ThreadStarter::State {
  MainThread main;
  std::mutex mutex;
  std::deque<ThreadWork> waiting;
  bool retry_planned = false;
  std::atomic<std::size_t> refused{0};

  struct Launch {
    std::shared_ptr<State> state;
    ThreadWork work;
  };

  // Starts `work` on a new detached thread; false (and `work` kept) when the
  // system refuses it. A refusal is counted unless it is a retry's.
  static bool try_start(const std::shared_ptr<State>& self, ThreadWork& work, bool count = true);
  void wait_for_thread(const std::shared_ptr<State>& self, ThreadWork work);
  void plan_retry(const std::shared_ptr<State>& self);
  void retry(const std::shared_ptr<State>& self);
  // On a thread whose work has ended: takes the waiting work over.
  void take_over_waiting();
};

bool ThreadStarter::State::try_start(const std::shared_ptr<State>& self, ThreadWork& work, bool count) {
  // The Launch lives on the heap because the new thread outlives this call; its shared_ptr keeps
  // the state alive until the thread has drained the waiting work.
  auto* launch = new Launch{self, std::move(work)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* launch = static_cast<Launch*>(data);
        std::shared_ptr<State> state = std::move(launch->state);
        launch->work(Placement::own_thread);
        delete launch;  // the work's captures go before anything else is taken
        state->take_over_waiting();
        return nullptr;
      },
      launch);
  pthread_attr_destroy(&attributes);
  if (error == 0) return true;
  // Refused, the thread never ran, so the work goes back into the caller's variable to be run or
  // queued.
  work = std::move(launch->work);
  delete launch;
  if (count) self->refused.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void ThreadStarter::State::wait_for_thread(const std::shared_ptr<State>& self, ThreadWork work) {
  {
    std::lock_guard lock(mutex);
    waiting.push_back(std::move(work));
  }
  plan_retry(self);
}

void ThreadStarter::State::plan_retry(const std::shared_ptr<State>& self) {
  {
    std::lock_guard lock(mutex);
    // Without call_later nothing is scheduled, and waiting work starts only when another started
    // thread ends and takes it over.
    if (retry_planned || waiting.empty() || !main.call_later) return;
    retry_planned = true;
  }
  main.call_later(THREAD_START_RETRY_DELAY, [weak = std::weak_ptr<State>(self)] {
    if (auto state = weak.lock()) state->retry(state);
  });
}

void ThreadStarter::State::retry(const std::shared_ptr<State>& self) {
  std::unique_lock lock(mutex);
  retry_planned = false;
  while (!waiting.empty()) {
    ThreadWork next = std::move(waiting.front());
    waiting.pop_front();
    lock.unlock();
    bool started = try_start(self, next, false);
    lock.lock();
    // A refused retry puts the work back at the front, keeping the order, and stops; plan_retry
    // below schedules the next try.
    if (!started) {
      waiting.push_front(std::move(next));
      break;
    }
  }
  lock.unlock();
  plan_retry(self);
}

void ThreadStarter::State::take_over_waiting() {
  std::unique_lock lock(mutex);
  while (!waiting.empty()) {
    ThreadWork next = std::move(waiting.front());
    waiting.pop_front();
    lock.unlock();
    next(Placement::own_thread);
    next = nullptr;
    lock.lock();
  }
}

ThreadStarter::ThreadStarter(MainThread main) : state_(std::make_shared<State>()) { state_->main = std::move(main); }

bool ThreadStarter::on_main_thread() const {
  // A default MainThread has an empty id, which never matches, so then no thread counts as the
  // main thread.
  return state_->main.id != std::thread::id() && state_->main.id == std::this_thread::get_id();
}

std::size_t ThreadStarter::refused_starts() const { return state_->refused.load(std::memory_order_relaxed); }

void ThreadStarter::start(ThreadWork work) const {
  if (State::try_start(state_, work)) return;
  if (on_main_thread()) {
    state_->wait_for_thread(state_, std::move(work));
  } else {
    work(Placement::caller);
  }
}

void ThreadStarter::start_or_wait(ThreadWork work) const {
  if (State::try_start(state_, work)) return;
  state_->wait_for_thread(state_, std::move(work));
}

struct HelperThread::Done {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

HelperThread::HelperThread(const ThreadStarter& threads, ThreadWork work) : done_(std::make_shared<Done>()) {
  // The flag is set only after the work and its captures are gone, so join returns once nothing of
  // the work remains; refused off the main thread, all of this runs inside start.
  threads.start([done = done_, work = std::move(work)](Placement where) mutable {
    work(where);
    work = nullptr;
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->ended.notify_all();
  });
}

void HelperThread::join() {
  std::unique_lock lock(done_->mutex);
  done_->ended.wait(lock, [&] { return done_->done; });
}

}  // namespace mirvo::runtime
