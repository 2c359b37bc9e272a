/*
 * Decides whether a framework command may run for a window and call origin, and recognizes
 * framework commands by their "plugin:" prefix.
 */
#include "bridge/permission_table.hpp"

#include <algorithm>

namespace mirvo::bridge {

bool PermissionTable::allows(std::string_view command, std::string_view window, CallOrigin origin) const {
  // A denied command is refused even when a grant names it.
  if (std::ranges::find(denied, command) != denied.end()) return false;
  return std::ranges::any_of(grants, [&](const PermissionGrant& grant) {
    return grant.command == command && grant.origin == origin && std::ranges::find(grant.windows, window) != grant.windows.end();
  });
}

bool is_framework_command(std::string_view name) {
  return name.starts_with("plugin:");
}

}  // namespace mirvo::bridge
