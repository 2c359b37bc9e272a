// The road of every call before a command runs: the per-run key check, the
// permission check, then the framework's facilities or the program's own
// command handler, with the bridge's refusal texts. Transport-independent.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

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

  // Replies of wrong-key calls kept unanswered; an older one is let go (its
  // transport settles it in its own way), so no sender can grow the memory.
  static constexpr std::size_t DROPPED_REPLIES_KEPT = 64;

private:
  std::string key_;
  PermissionTable permissions_;
  FrameworkHandler framework_;
  CommandHandler commands_;
  // Replies of the latest calls dropped for a wrong key: kept, never
  // answered, so the caller's promise does not settle.
  std::deque<ReplyChannel> dropped_;
};

}  // namespace mirvo::bridge
