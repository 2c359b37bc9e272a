/*
 * Grants only the dialog open command, to window "main" and local calls, with no app manifest.
 */
#include "app/page_permissions.hpp"

namespace mirvo::app {

bridge::PermissionTable page_permissions() {
  bridge::PermissionTable table;
  table.grants.push_back({.command = DIALOG_OPEN_COMMAND, .windows = {"main"}, .origin = bridge::CallOrigin::local});
  table.has_app_manifest = false;
  return table;
}

}  // namespace mirvo::app
