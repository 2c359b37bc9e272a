/*
 * Looks the call's name up in the command table and, on a match, moves the call into a task
 * spawned on the run time.
 */
#include "bridge/dispatch.hpp"

#include "bridge/command_table.hpp"

namespace mirvo::bridge {

bool dispatch_command(CommandCall& call, const CommandContext& context) {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr) return false;
  // The task owns the call and its own copy of the context.
  context.runtime.spawn([task = row->task, call = std::move(call), context]() mutable { task(std::move(call), context); });
  return true;
}

}  // namespace mirvo::bridge
