// The page's permissions for framework commands ("plugin:{facility}|{op}"):
// grants by command, window label and origin, a deny list, and whether the
// program declares permissions for its own commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_call.hpp"

namespace mirvo::bridge {

struct PermissionGrant {
  std::string command;
  std::vector<std::string> windows;  // window labels the grant holds for
  CallOrigin origin = CallOrigin::local;
};

struct PermissionTable {
  std::vector<PermissionGrant> grants;
  std::vector<std::string> denied;
  // False: the program's own commands are looked up only for remote calls,
  // and find no grant there.
  bool has_app_manifest = false;

  bool allows(std::string_view command, std::string_view window, CallOrigin origin) const;
};

// Commands of the framework's facilities carry this prefix.
bool is_framework_command(std::string_view name);

}  // namespace mirvo::bridge
