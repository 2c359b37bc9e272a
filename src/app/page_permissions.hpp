// The page's permissions: of the framework's commands only the dialog's open
// command is granted, to the window "main" and the embedded page.
#pragma once

#include "bridge/permission_table.hpp"

namespace mirvo::app {

inline constexpr const char* DIALOG_OPEN_COMMAND = "plugin:dialog|open";

bridge::PermissionTable page_permissions();

}  // namespace mirvo::app
