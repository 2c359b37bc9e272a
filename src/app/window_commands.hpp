// The program's own commands as the window's plain command handler: the one
// command environment of the run (run time, Google services with the
// credential store, gallery limits), made on the first call on the window's
// thread, and the command table.
#pragma once

#include "bridge/call_router.hpp"
#include "bridge/command_environment.hpp"

namespace mirvo::app {

// Call the handler on the window's main thread only (the bridge does).
bridge::CommandHandler window_commands(bridge::ServiceOverrides overrides = {});

}  // namespace mirvo::app
