#include "runtime/thread_starter.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "unit/runtime/meeting.hpp"
#include "unit/runtime/stand_in_main_loop.hpp"
#include "unit/thread_refusal.hpp"

namespace mirvo::runtime {
namespace {

using namespace std::chrono_literals;
using mirvo::testing::allow_threads;
using mirvo::testing::Refusal;
using mirvo::testing::run_without_threads;
using testing::Gate;
using testing::StandInMainLoop;

constexpr Refusal kWays[] = {Refusal::process_limit, Refusal::shim};

// Where and whether a task ran, read from any thread.
struct Ran {
  std::mutex mutex;
  std::optional<std::thread::id> on;
  void mark() {
    std::lock_guard lock(mutex);
    on = std::this_thread::get_id();
  }
  bool yes() {
    std::lock_guard lock(mutex);
    return on.has_value();
  }
  std::thread::id where() {
    std::lock_guard lock(mutex);
    return *on;
  }
};

// Off the main thread, refused work runs where it was asked for; on the main
// thread it waits, and a thread of these that ends takes it over even while
// the system still refuses new ones.
TEST(ThreadStarter, RefusedWorkRunsHereOffTheMainThreadAndWaitsOnIt) {
  for (Refusal way : kWays) {
    SCOPED_TRACE(refusal_name(way));
    std::string answer = run_without_threads(way, [] {
      StandInMainLoop loop;
      ThreadStarter threads;  // no main thread
      std::optional<Placement> placed;
      std::thread::id ran_on;
      threads.start([&](Placement where) {
        placed = where;
        ran_on = std::this_thread::get_id();
      });
      if (placed != Placement::caller || ran_on != std::this_thread::get_id()) return std::string("not run here");
      // One thread of the window's starter is busy when the main thread asks
      // for another.
      ThreadStarter window(loop.main_thread());
      auto busy = std::make_shared<Gate>();
      auto busy_started = std::make_shared<Gate>();
      allow_threads(true);
      window.start([busy, busy_started](Placement) {
        busy_started->open();
        busy->wait(20s);
      });
      if (!busy_started->wait(5s)) return std::string("no thread once allowed");
      allow_threads(false);
      auto later = std::make_shared<Ran>();
      window.start([later](Placement) { later->mark(); });
      if (later->yes()) return std::string("ran on the main thread");
      busy->open();
      if (!loop.run_until([&] { return later->yes(); }, 5s)) return std::string("never ran");
      return std::string(later->where() == std::this_thread::get_id() ? "ran on the main thread" : "taken over");
    });
    EXPECT_EQ(answer, "taken over");
  }
}

// What a command posted by the main thread meets when the system refuses its
// worker thread while another command waits in a blocking section: it runs
// as soon as a thread can start, not on the main thread and not only when
// the other command is done. Once from the main thread's post, once from the
// blocking section's request for a thread to take its place.
TEST(RuntimeWithoutThreads, AQueuedCommandStartsWhenAThreadCanAgain) {
  for (bool behind_busy_worker : {false, true}) {
    for (Refusal way : kWays) {
      SCOPED_TRACE(std::string(refusal_name(way)) + (behind_busy_worker ? ", behind a busy worker" : ", posted"));
      std::string answer = run_without_threads(way, [behind_busy_worker] {
        StandInMainLoop loop;
        allow_threads(true);
        Runtime runtime(1, MAX_BLOCKING_THREADS, loop.main_thread());
        auto go_block = std::make_shared<Gate>();
        auto started = std::make_shared<Gate>();
        auto blocked = std::make_shared<Gate>();
        auto sign_in = std::make_shared<Gate>();  // the long wait of the first command
        if (!behind_busy_worker) go_block->open();
        runtime.spawn([&runtime, go_block, started, blocked, sign_in] {
          started->open();
          go_block->wait(20s);
          runtime.block_in_place([&] {
            blocked->open();
            sign_in->wait(30s);
          });
        });
        if (!loop.run_until([&] { return started->wait(0ms); }, 5s)) return std::string("no first worker");
        if (!behind_busy_worker && !loop.run_until([&] { return blocked->wait(0ms); }, 5s)) {
          return std::string("first command never blocked");
        }
        allow_threads(false);
        auto second = std::make_shared<Ran>();
        runtime.spawn([second] { second->mark(); });
        if (second->yes()) return std::string("second command ran on the main thread");
        go_block->open();
        if (!loop.run_until([&] { return blocked->wait(0ms); }, 5s)) return std::string("first command never blocked");
        loop.run_until([] { return false; }, 200ms);
        if (second->yes()) return std::string("second command ran with no thread to run on");
        allow_threads(true);
        bool ran = loop.run_until([&] { return second->yes(); }, 5s);
        sign_in->open();
        if (!ran) return std::string("second command waited for the first one's blocking section");
        return std::string(second->where() == std::this_thread::get_id() ? "on the main thread" : "ran beside it");
      });
      EXPECT_EQ(answer, "ran beside it");
    }
  }
}

// A refused start is counted, never written on standard error, which carries
// only the program's start-up reports.
TEST(ThreadStarter, ARefusalIsCountedNotPrinted) {
  for (Refusal way : kWays) {
    SCOPED_TRACE(refusal_name(way));
    std::string answer = run_without_threads(way, [] {
      std::FILE* capture = std::tmpfile();
      if (capture == nullptr) return std::string("no file for standard error");
      std::fflush(stderr);
      int saved = ::dup(STDERR_FILENO);
      ::dup2(::fileno(capture), STDERR_FILENO);
      ThreadStarter threads;
      int ran = 0;
      threads.start([&](Placement) { ++ran; });
      HelperThread helper(threads, [&](Placement) { ++ran; });
      helper.join();
      std::fflush(stderr);
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
      std::string written;
      std::rewind(capture);
      for (int c; (c = std::fgetc(capture)) != EOF;) written += static_cast<char>(c);
      std::fclose(capture);
      return "ran " + std::to_string(ran) + ", refused " + std::to_string(threads.refused_starts()) +
             ", standard error \"" + written + "\"";
    });
    EXPECT_EQ(answer, "ran 2, refused 2, standard error \"\"");
  }
}

TEST(HelperThread, RunsBesideTheCallerOrWhereNoneStartsOnTheCaller) {
  ThreadStarter threads;
  std::atomic<bool> ran{false};
  std::thread::id on;
  {
    HelperThread helper(threads, [&](Placement where) {
      on = std::this_thread::get_id();
      ran = where == Placement::own_thread;
    });
  }
  EXPECT_TRUE(ran);
  EXPECT_NE(on, std::this_thread::get_id());
  std::string answer = run_without_threads(Refusal::shim, [] {
    ThreadStarter threads;
    std::thread::id on;
    HelperThread helper(threads, [&](Placement) { on = std::this_thread::get_id(); });
    helper.join();
    return std::string(on == std::this_thread::get_id() ? "here" : "elsewhere");
  });
  EXPECT_EQ(answer, "here");
}

}  // namespace
}  // namespace mirvo::runtime
