// The command table: one row per command of the page, each naming the
// command and its task, which reads the command's argument record with the
// row's reader and runs the command on it.
#pragma once

#include <string_view>

#include "bridge/command_call.hpp"
#include "bridge/command_context.hpp"

namespace mirvo::bridge {

// Reads the call's arguments, runs the command and sends its reply; runs on
// a worker thread of the run time.
using CommandTask = void (*)(CommandCall call, CommandContext context);

struct CommandRow {
  std::string_view name;
  CommandTask task;
};

// The row whose name is `name`, byte for byte; nullptr for none. The
// length alone picks the rows to compare (two at most), so nothing is built
// or searched at run time.
const CommandRow* find_command(std::string_view name);

}  // namespace mirvo::bridge
