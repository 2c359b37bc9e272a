#include "app/window_commands.hpp"

#include <memory>
#include <optional>

#include "bridge/dispatch.hpp"
#include "frame/main_thread_glib.hpp"

namespace mirvo::app {

bridge::CommandHandler window_commands(bridge::ServiceOverrides overrides) {
  struct Commands {
    bridge::ServiceOverrides overrides;
    std::optional<bridge::CommandEnvironment> environment;
  };
  auto commands = std::make_shared<Commands>();
  commands->overrides = std::move(overrides);
  return [commands](bridge::CommandCall& call) {
    // Made where the calls arrive, so the run time knows the window's
    // thread as its main thread (work it posts never runs there).
    if (!commands->environment) commands->environment.emplace(commands->overrides, frame::this_main_thread());
    return bridge::dispatch_command(call, commands->environment->context());
  };
}

}  // namespace mirvo::app
