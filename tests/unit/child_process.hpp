// Runs a piece of a test in a forked child process and brings back the text
// it answers, so the child may drop to another user or limit its address
// space without changing the test process itself.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace mirvo::testing {

struct ChildAnswer {
  std::string text;  // what `work` returned
  int status = 0;    // the child's wait status
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// `work` runs in the child, which then exits 0; it may end the child itself
// with `_exit(code)` to report that it could not set itself up.
inline ChildAnswer answer_of_child(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {"pipe failed", -1};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out = work();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildAnswer answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.text.append(buffer, got);
  ::close(pipe_fds[0]);
  ::waitpid(child, &answer.status, 0);
  return answer;
}

// Lets this process's address space grow by `room` bytes at most (for a
// child: prlimit --as on itself); false when the limit cannot be set.
inline bool limit_address_space_growth(long room) {
  long size = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) size = std::atol(line.c_str() + 7) * 1024;
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size + room);
  return size > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace mirvo::testing
