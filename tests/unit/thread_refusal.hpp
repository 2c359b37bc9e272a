// Runs a piece of a test in a process where the system refuses every new
// thread, in one of two ways: a real process limit (the test program started
// again as user 65534 under prlimit --nproc, which then lowers its own limit
// of processes to 1) or a preloaded shim whose pthread_create fails with
// EAGAIN. The piece may let threads start again (allow_threads) and refuse
// them anew, and answers with a text.
//
// The test program is started again with a filter for the running test, and
// this function, called there with the same way, runs the piece and ends the
// process with its answer; calls for the other way return at once there.
// Threads are refused only from then on: the web engine's libraries start
// threads of their own while they load and stop the program without them.
#pragma once

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace mirvo::testing {

enum class Refusal { process_limit, shim };

inline const char* refusal_name(Refusal way) { return way == Refusal::shim ? "shim" : "process-limit"; }

inline constexpr const char* REFUSAL_CHILD_VARIABLE = "MIRVO_TEST_REFUSAL_CHILD";
inline constexpr const char* REFUSAL_CHILD_CALL_VARIABLE = "MIRVO_TEST_REFUSAL_CALL";
inline constexpr rlim_t CHILD_THREAD_ROOM = 4096;

// In the child: lets thread starts succeed again, or refuses them anew.
inline void allow_threads(bool allow) {
  std::string way = std::getenv(REFUSAL_CHILD_VARIABLE) ? std::getenv(REFUSAL_CHILD_VARIABLE) : "";
  if (way == refusal_name(Refusal::shim)) {
    auto* refuse = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "mirvo_refuse_threads"));
    if (refuse != nullptr) refuse(allow ? 0 : 1);
  } else {
    rlimit limit{allow ? CHILD_THREAD_ROOM : 1, CHILD_THREAD_ROOM};
    ::setrlimit(RLIMIT_NPROC, &limit);
  }
}

inline bool thread_starts() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

inline std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline const std::string ANSWER_MARK = "\n@@refusal-answer@@";

// The piece's answer, or what went wrong running it. Skips the test where
// the process limit cannot be set (not root).
inline std::string run_without_threads(Refusal way, const std::function<std::string()>& piece) {
  // Calls are told apart by their number within the test, the same in the
  // child, which runs the same test body up to the call it is for.
  static std::string test_of_count;
  static int count = 0;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test_name = std::string(test->test_suite_name()) + "." + test->name();
  if (test_of_count != test_name) test_of_count = test_name, count = 0;
  const std::string call = std::string(refusal_name(way)) + ":" + std::to_string(count++);
  if (const char* child = std::getenv(REFUSAL_CHILD_CALL_VARIABLE)) {
    if (call != child) return "";
    ::alarm(60);  // a piece that hangs ends the child
    allow_threads(false);
    std::string answer = thread_starts() ? std::string("threads were not refused") : piece();
    std::fputs((ANSWER_MARK + answer + ANSWER_MARK).c_str(), stdout);
    std::fflush(stdout);
    ::_exit(0);
  }
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command;
  if (way == Refusal::shim) {
    command = "env LD_PRELOAD=" + shell_word(MIRVO_REFUSE_THREADS_SHIM) + " ";
  } else {
    if (::geteuid() != 0) return "needs root to become user 65534";
    command = "prlimit --nproc=" + std::to_string(CHILD_THREAD_ROOM) +
              " setpriv --reuid=65534 --regid=65534 --clear-groups env ";
  }
  command += std::string(REFUSAL_CHILD_VARIABLE) + "=" + refusal_name(way) + " " + REFUSAL_CHILD_CALL_VARIABLE + "=" +
             call + " " + shell_word(program) + " --gtest_filter=" + shell_word(test_name) + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    ::pclose(pipe);
  }
  auto first = output.find(ANSWER_MARK);
  auto last = output.rfind(ANSWER_MARK);
  if (first == std::string::npos || first == last) return "the child gave no answer:\n" + output;
  first += ANSWER_MARK.size();
  return output.substr(first, last - first);
}

}  // namespace mirvo::testing
