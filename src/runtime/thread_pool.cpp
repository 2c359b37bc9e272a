#include "runtime/thread_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <iterator>
#include <thread>
#include <unordered_map>

namespace mirvo::runtime {

namespace {
// A queued task and the number it was posted under, so that a poster that
// has to run its own task finds it again.
struct Queued {
  std::uint64_t number;
  Task task;
};
}  // namespace

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;  // the last thread is gone, told to a stopping pool
  std::deque<Queued> queue;
  std::uint64_t posted = 0;
  // Every live thread of the pool, and whether it is in a blocking section.
  std::unordered_map<std::thread::id, bool> members;
  std::size_t threads = 0;   // serving, including those not yet registered
  std::size_t starting = 0;  // asked of the thread starter, not yet serving
  std::size_t idle = 0;
  std::size_t blocked = 0;
  std::string name;
  PoolShape shape;
  ThreadStarter starter;
  bool stopping = false;

  std::size_t active() const { return threads + starting - blocked; }
  // Each idle thread takes one task when it wakes; tasks beyond those need
  // another thread.
  bool queue_outnumbers_idle() const { return queue.size() > idle; }
  bool needs_thread() const { return queue_outnumbers_idle() && active() < shape.active_limit; }

  // What a start asked of the thread starter does: serve on the thread it
  // got, or, given none, run the task numbered `task` here if it is still
  // queued. Called with the mutex held by whoever counted it in `starting`.
  ThreadWork thread_work(const std::shared_ptr<State>& self, std::uint64_t task);
  void serve(std::unique_lock<std::mutex>& lock);
  void run(Task& task) const;
};

ThreadWork ThreadPool::State::thread_work(const std::shared_ptr<State>& self, std::uint64_t task) {
  ++starting;
  return [self, task](Placement where) {
    std::unique_lock lock(self->mutex);
    --self->starting;
    if (self->stopping) return;
    if (where == Placement::own_thread) {
      ++self->threads;
      self->serve(lock);
      return;
    }
    for (auto it = self->queue.rbegin(); it != self->queue.rend(); ++it) {
      if (it->number != task) continue;
      Task here = std::move(it->task);
      self->queue.erase(std::next(it).base());
      lock.unlock();
      self->run(here);
      return;
    }
  };
}

void ThreadPool::State::run(Task& task) const {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' stopped on a fatal error: %s\n", name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' stopped on a fatal error\n", name.c_str());
  }
}

void ThreadPool::State::serve(std::unique_lock<std::mutex>& lock) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  const auto me = std::this_thread::get_id();
  members.emplace(me, false);
  for (;;) {
    // A thread back from a blocking section may leave one too many running.
    if (active() > shape.active_limit) break;
    if (!queue.empty()) {
      Task next = std::move(queue.front().task);
      queue.pop_front();
      lock.unlock();
      run(next);
      next = nullptr;  // the task's captures go before the lock is taken
      lock.lock();
      continue;
    }
    if (stopping) break;
    ++idle;
    bool woken = wake.wait_for(lock, shape.keep_alive, [&] { return !queue.empty() || stopping; });
    --idle;
    if (!woken && active() > shape.keep_threads) break;
  }
  members.erase(me);
  --threads;
  if (stopping && threads == 0) ended.notify_all();
}

ThreadPool::ThreadPool(std::string thread_name, PoolShape shape, ThreadStarter starter)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(thread_name);
  state_->shape = shape;
  state_->starter = std::move(starter);
  if (state_->shape.active_limit == 0) state_->shape.active_limit = 1;
}

ThreadPool::~ThreadPool() {
  std::deque<Queued> unrun;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  unrun.swap(state_->queue);
  state_->wake.notify_all();
  // The tasks' captures go without the lock: they may post.
  lock.unlock();
  unrun.clear();
  lock.lock();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void ThreadPool::post(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return;  // dropped: the pool is going
  const std::uint64_t number = state_->posted++;
  state_->queue.push_back(Queued{number, std::move(task)});
  if (!state_->queue_outnumbers_idle()) {
    state_->wake.notify_one();
  } else if (state_->needs_thread()) {
    ThreadWork work = state_->thread_work(state_, number);
    lock.unlock();
    state_->starter.start(std::move(work));
  }
}

ThreadPool::BlockingSection::BlockingSection(ThreadPool& pool) {
  std::unique_lock lock(pool.state_->mutex);
  auto member = pool.state_->members.find(std::this_thread::get_id());
  if (member == pool.state_->members.end() || member->second) return;
  member->second = true;
  state_ = pool.state_;
  entered_ = true;
  ++state_->blocked;
  if (state_->needs_thread()) {
    // This thread has its own work to do: the queue's thread may only wait.
    ThreadWork work = state_->thread_work(state_, 0);
    lock.unlock();
    state_->starter.start_or_wait(std::move(work));
  }
}

ThreadPool::BlockingSection::~BlockingSection() {
  if (!entered_) return;
  std::lock_guard lock(state_->mutex);
  state_->members[std::this_thread::get_id()] = false;
  --state_->blocked;
}

}  // namespace mirvo::runtime
