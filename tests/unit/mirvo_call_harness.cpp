/*
 * Runs the built mirvo-call program through the shell for a test. It writes `arguments` to a fresh
 * temporary file and builds one quoted command line: the `run_under` words, the binary, the
 * options and the command name, with that file as standard input. It then collects everything
 * printed on standard output, records the exit code and removes the file.
 */
#include "unit/mirvo_call_harness.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace mirvo::test_support {
namespace {

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s' and no character is read by the shell.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::filesystem::path mirvo_call_path() { return std::filesystem::path(MIRVO_BUILD_DIR) / "mirvo-call"; }

HarnessRun run_mirvo_call(const std::vector<std::string>& options, std::string_view name,
                          std::string_view arguments, const std::vector<std::string>& run_under) {
  char input[] = "/tmp/mirvo-call-args-XXXXXX";
  int fd = ::mkstemp(input);
  // If the file cannot be created, nothing runs and the caller gets a default HarnessRun: empty
  // output, exit status -1.
  if (fd < 0) return {};
  ::close(fd);
  // The temporary stream flushes and closes at the end of this statement, before the command reads
  // the file.
  std::ofstream(input, std::ios::binary) << arguments;

  std::string command;
  for (const auto& word : run_under) command += shell_quoted(word) + " ";
  command += shell_quoted(mirvo_call_path().string());
  for (const auto& option : options) command += " " + shell_quoted(option);
  command += " " + shell_quoted(name) + " < " + shell_quoted(input);

  HarnessRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    int status = ::pclose(pipe);
    // A child ended by a signal gives -1, as does a failed popen, which leaves the output empty.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(input);
  // Only one trailing newline is removed; any earlier ones stay.
  if (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run;
}

}  // namespace mirvo::test_support
