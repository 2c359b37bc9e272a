// The application builder: the per-run bridge key, the framework facilities
// the page may reach ("plugin:{name}|{operation}") and the handler of the
// program's own commands. Filled in by start-up, consumed by the run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call_router.hpp"
#include "bridge/command_call.hpp"

namespace mirvo::frame {

class FrameWindow;

// Bytes of the per-run key; written as 20 Z85 characters.
inline constexpr std::size_t BRIDGE_KEY_BYTES = 16;

struct Facility {
  std::string name;  // "dialog"
  // Runs on the main thread; false when the facility has no such operation.
  std::function<bool(std::string_view operation, bridge::CommandCall& call, FrameWindow& window)> call;
};

class AppBuilder {
public:
  // Draws a fresh bridge key from the operating system's random source;
  // throws when there is none.
  static AppBuilder create_default();

  AppBuilder& register_facility(Facility facility);
  // The program's own commands; called on the main thread, answers true
  // when it took the call over (it will reply).
  AppBuilder& set_command_handler(bridge::CommandHandler handler);

  const std::string& bridge_key() const { return bridge_key_; }
  const std::vector<Facility>& facilities() const { return facilities_; }
  const bridge::CommandHandler& command_handler() const { return command_handler_; }

private:
  explicit AppBuilder(std::string key);
  std::string bridge_key_;
  std::vector<Facility> facilities_;
  bridge::CommandHandler command_handler_;
};

}  // namespace mirvo::frame
