// The road of every call before a command runs: the per-run key check, the
// permission check, then the framework's facilities or the program's own
// command handler, with the bridge's refusal texts. Transport-independent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridge/command_call.hpp"
#include "bridge/permission_table.hpp"

namespace mirvo::bridge {

// Both answer true when they took the call over (and will reply), false when
// they have no operation of that name.
using CommandHandler = std::function<bool(CommandCall&)>;
using FrameworkHandler = std::function<bool(CommandCall&)>;

class CallRouter {
public:
  CallRouter(std::string bridge_key, PermissionTable permissions, FrameworkHandler framework,
             CommandHandler commands);

  // Runs on the thread that owns the transport (the main thread in the window).
  void receive(CommandCall call);

private:
  std::string key_;
  PermissionTable permissions_;
  FrameworkHandler framework_;
  CommandHandler commands_;
  // Replies of calls dropped for a wrong key: kept, never answered, so the
  // caller's promise never settles.
  std::vector<ReplyChannel> dropped_;
};

}  // namespace mirvo::bridge
