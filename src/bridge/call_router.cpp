#include "bridge/call_router.hpp"

#include <cstdio>


namespace mirvo::bridge {
namespace {

// Compares without an early exit so the time taken tells nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

CallRouter::CallRouter(std::string bridge_key, PermissionTable permissions, FrameworkHandler framework,
                       CommandHandler commands)
    : key_(std::move(bridge_key)),
      permissions_(std::move(permissions)),
      framework_(std::move(framework)),
      commands_(std::move(commands)) {}

void CallRouter::receive(CommandCall call) {
  if (!same_key(call.key, key_)) {
    // The name is the page's text: quoted and escaped, so it stays one line.
    std::fprintf(stderr, "mirvo: dropped a call of command %s with a wrong bridge key\n",
                 json::dump(json::Json(call.name)).c_str());
    std::fflush(stderr);
    if (dropped_.size() == DROPPED_REPLIES_KEPT) dropped_.pop_front();
    dropped_.push_back(std::move(call.reply));
    return;
  }
  if (is_framework_command(call.name)) {
    if (!permissions_.allows(call.name, call.window, call.origin)) {
      call.reply(std::unexpected(command_not_allowed(call.name)));
      return;
    }
    if (!framework_ || !framework_(call)) call.reply(std::unexpected(command_not_found(call.name)));
    return;
  }
  // Own commands are looked up only when the program declares permissions
  // for them or the call is remote; the table grants none of them.
  if ((permissions_.has_app_manifest || call.origin == CallOrigin::remote) &&
      !permissions_.allows(call.name, call.window, call.origin)) {
    call.reply(std::unexpected(command_not_allowed(call.name)));
    return;
  }
  if (!commands_ || !commands_(call)) call.reply(std::unexpected(command_not_found(call.name)));
}

}  // namespace mirvo::bridge
