#include "runtime/thread_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace mirvo::runtime {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;  // the last thread is gone, told to a stopping pool
  std::deque<Task> queue;
  // Every live thread of the pool, and whether it is in a blocking section.
  std::unordered_map<std::thread::id, bool> members;
  std::size_t threads = 0;  // started, including those not yet registered
  std::size_t idle = 0;
  std::size_t blocked = 0;
  std::string name;
  PoolShape shape;
  bool stopping = false;

  std::size_t active() const { return threads - blocked; }
  // Each idle thread takes one task when it wakes; tasks beyond those need
  // another thread.
  bool queue_outnumbers_idle() const { return queue.size() > idle; }

  // Called with the mutex held; false when the system refused the thread.
  bool start_thread(const std::shared_ptr<State>& self);
  void serve();
  void run(Task& task) const;
};

bool ThreadPool::State::start_thread(const std::shared_ptr<State>& self) {
  ++threads;
  try {
    std::thread([self] { self->serve(); }).detach();
    return true;
  } catch (const std::system_error& e) {
    --threads;
    std::fprintf(stderr, "could not start a '%s' thread: %s\n", name.c_str(), e.what());
    return false;
  }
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

void ThreadPool::State::serve() {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(mutex);
  members.emplace(me, false);
  for (;;) {
    // A thread back from a blocking section may leave one too many running.
    if (active() > shape.active_limit) break;
    if (!queue.empty()) {
      Task next = std::move(queue.front());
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

ThreadPool::ThreadPool(std::string thread_name, PoolShape shape) : state_(std::make_shared<State>()) {
  state_->name = std::move(thread_name);
  state_->shape = shape;
  if (state_->shape.active_limit == 0) state_->shape.active_limit = 1;
}

ThreadPool::~ThreadPool() {
  std::deque<Task> unrun;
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
  state_->queue.push_back(std::move(task));
  if (!state_->queue_outnumbers_idle()) {
    state_->wake.notify_one();
  } else if (state_->active() < state_->shape.active_limit && !state_->start_thread(state_)) {
    // No thread may come for it: it runs here.
    Task here = std::move(state_->queue.back());
    state_->queue.pop_back();
    lock.unlock();
    state_->run(here);
  }
}

ThreadPool::BlockingSection::BlockingSection(ThreadPool& pool) {
  std::lock_guard lock(pool.state_->mutex);
  auto member = pool.state_->members.find(std::this_thread::get_id());
  if (member == pool.state_->members.end() || member->second) return;
  member->second = true;
  state_ = pool.state_;
  entered_ = true;
  ++state_->blocked;
  if (state_->queue_outnumbers_idle() && state_->active() < state_->shape.active_limit) {
    state_->start_thread(state_);
  }
}

ThreadPool::BlockingSection::~BlockingSection() {
  if (!entered_) return;
  std::lock_guard lock(state_->mutex);
  state_->members[std::this_thread::get_id()] = false;
  --state_->blocked;
}

}  // namespace mirvo::runtime
