#include "frame/bridge_message.hpp"

namespace mirvo::frame {
namespace {

const json::Json* field(const json::Json& message, const char* name) {
  auto it = message.find(name);
  return it == message.end() ? nullptr : &*it;
}

std::string text_or_empty(const json::Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bridge::CallBody read_body(const json::Json& message) {
  if (const json::Json* bytes = field(message, "bytes"); bytes != nullptr && bytes->is_array()) {
    bridge::RawBytes raw;
    raw.reserve(bytes->size());
    for (const auto& byte : *bytes) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
        return bridge::UnreadableArgs{json::invalid_type(byte, "u8")};
      }
      raw.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    return raw;
  }
  const json::Json* args = field(message, "args");
  if (args == nullptr) return bridge::UnreadableArgs{json::missing_field("args")};
  if (!args->is_string()) return bridge::UnreadableArgs{json::invalid_type(*args, "a string")};
  auto body = json::parse_strict(args->get_ref<const std::string&>());
  if (!body) return bridge::UnreadableArgs{std::move(body.error())};
  return std::move(*body);
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view text) {
  BridgeMessage out;
  auto message = json::parse_strict(text);
  if (!message || !message->is_object()) return out;
  out.name = text_or_empty(field(*message, "command"));
  out.key = text_or_empty(field(*message, "key"));
  if (out.key.empty()) return out;
  out.href = text_or_empty(field(*message, "href"));
  out.body = read_body(*message);
  return out;
}

}  // namespace mirvo::frame
