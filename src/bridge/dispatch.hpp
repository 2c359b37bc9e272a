// dispatch_command: matches a call's name against the seven commands and
// starts that command's task on the run time.
#pragma once

#include "bridge/command_call.hpp"
#include "bridge/command_context.hpp"

namespace mirvo::bridge {

// True (handled): the call was moved into a detached task that will reply.
// False (not handled): the call is left untouched for the caller to refuse.
bool dispatch_command(CommandCall& call, const CommandContext& context);

}  // namespace mirvo::bridge
