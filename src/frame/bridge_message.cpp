#include "frame/bridge_message.hpp"

namespace mirvo::frame {

void read_bridge_message(std::string_view text, bridge::CommandCall& call, std::string& href) {
  auto message = json::parse_strict(text);
  if (!message || !message->is_object()) return;
  auto field = [&](const char* name) -> const json::Json* {
    auto it = message->find(name);
    return it == message->end() ? nullptr : &*it;
  };
  const json::Json* command = field("command");
  const json::Json* key = field("key");
  const json::Json* page = field("href");
  if (command == nullptr || !command->is_string() || key == nullptr || !key->is_string() || page == nullptr ||
      !page->is_string()) {
    return;
  }
  call.name = command->get<std::string>();
  href = page->get<std::string>();
  if (const json::Json* bytes = field("bytes"); bytes != nullptr && bytes->is_array()) {
    bridge::RawBytes raw;
    for (const auto& byte : *bytes) {
      // Compared at full width: a narrower read would wrap 2^32 to 0.
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return;
      raw.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    call.body = std::move(raw);
  } else if (const json::Json* args = field("args"); args != nullptr && args->is_string()) {
    auto body = json::parse_strict(args->get<std::string>());
    if (!body) return;
    call.body = std::move(*body);
  } else {
    return;
  }
  call.key = key->get<std::string>();
}

}  // namespace mirvo::frame
