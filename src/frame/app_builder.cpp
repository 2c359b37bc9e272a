/*
 * Makes the application builder: a per-run bridge key drawn from random bytes and written in Z85,
 * a list of facilities, and the own-command handler, set through chainable setters.
 */
#include "frame/app_builder.hpp"

#include <stdexcept>

#include "support/crypto.hpp"
#include "support/z85.hpp"

namespace mirvo::frame {

AppBuilder::AppBuilder(std::string key)
    : bridge_key_(std::move(key)),
      // The default handler handles nothing: every own command is "not found".
      command_handler_([](bridge::CommandCall&) { return false; }) {}

AppBuilder AppBuilder::create_default() {
  auto bytes = crypto::random_bytes(BRIDGE_KEY_BYTES);
  // Without random bytes there is no key, so start-up stops by throwing.
  if (!bytes) throw std::runtime_error("no random bytes for the bridge key: " + bytes.error());
  // The 16 bytes are a multiple of 4, as Z85 needs, and become 20 characters.
  return AppBuilder(z85::encode(*bytes).value());
}

AppBuilder& AppBuilder::register_facility(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::set_command_handler(bridge::CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

}  // namespace mirvo::frame
