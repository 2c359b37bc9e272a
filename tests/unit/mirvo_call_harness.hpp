// Runs build/mirvo-call, the command-line bridge harness, for tests that go
// through the whole call road: argument decoding, the command table, the run
// time and the reply.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::test_support {

std::filesystem::path mirvo_call_path();

struct HarnessRun {
  std::string output;  // what it printed, without the final line break
  int exit_status = -1;
};

// `options` come before the command name; `arguments` is fed on standard
// input. `run_under` is a command line that the harness is started by (as
// another user, with limits), empty for none.
HarnessRun run_mirvo_call(const std::vector<std::string>& options, std::string_view name,
                          std::string_view arguments, const std::vector<std::string>& run_under = {});

}  // namespace mirvo::test_support
