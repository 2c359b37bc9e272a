#include "frame/bridge_message.hpp"

#include <optional>
#include <set>

#include "support/text.hpp"

namespace mirvo::frame {
namespace {

const json::Json* field(const json::Json& message, const char* name) {
  auto it = message.find(name);
  return it == message.end() ? nullptr : &*it;
}

std::string text_or_empty(const json::Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The 16-bit unit of the "\\uXXXX" escape at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    auto digit = text::hex_digit_value(text[i]);
    if (!digit) return std::nullopt;
    unit = unit * 16 + *digit;
  }
  return unit;
}

// The message with every escape of a lone surrogate (JSON.stringify writes
// one for a name such as "\\uD800") made U+FFFD, so that the call's key can be
// read and the call answered; none when the message holds no such escape.
// Escapes inside the `args` text are written doubled and stay as they are.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    auto unit = escaped_unit(text, i);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      ++i;  // the escaped character, a backslash among them
      continue;
    }
    auto next = escaped_unit(text, i + 6);
    if (*unit < 0xDC00 && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      i += 11;  // a pair
      continue;
    }
    out.append(text.substr(copied, i - copied)).append("\\ufffd");
    copied = i + 6;
    i += 5;
    replaced = true;
  }
  if (!replaced) return std::nullopt;
  out.append(text.substr(copied));
  return out;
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

// Reads the texts of the message's "command", "key" and "href" as they come
// first, and stops at any other key, so a long message costs only its head.
class HeadReader {
public:
  explicit HeadReader(BridgeMessage& out) : out_(out) {}

  bool null() { return skip(); }
  bool boolean(bool) { return skip(); }
  bool number_integer(json::Json::number_integer_t) { return skip(); }
  bool number_unsigned(json::Json::number_unsigned_t) { return skip(); }
  bool number_float(json::Json::number_float_t, const json::Json::string_t&) { return skip(); }
  bool binary(json::Json::binary_t&) { return false; }
  bool string(json::Json::string_t& value) {
    if (target_ != nullptr) *target_ = std::move(value);
    return skip();
  }
  bool start_object(std::size_t) {
    if (started_) return false;
    started_ = true;
    return true;
  }
  bool key(json::Json::string_t& key) {
    target_ = key == "command" ? &out_.name : key == "key" ? &out_.key : key == "href" ? &out_.href : nullptr;
    if (target_ == nullptr) return false;
    // A key given twice makes the message unreadable, as in the strict reader.
    if (!seen_.insert(target_).second) {
      out_.key.clear();
      return false;
    }
    return true;
  }
  bool end_object() { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
  // A value of another type leaves its field empty.
  bool skip() {
    target_ = nullptr;
    return started_;
  }
  BridgeMessage& out_;
  std::string* target_ = nullptr;
  std::set<std::string*> seen_;
  bool started_ = false;
};

BridgeMessage read_long_message(std::string_view text) {
  BridgeMessage out;
  HeadReader head(out);
  json::Json::sax_parse(text.begin(), text.end(), &head);
  if (out.key.empty()) return BridgeMessage{};
  out.body = bridge::UnreadableArgs{"bridge message of " + std::to_string(text.size()) +
                                    " bytes, longer than the limit of " + std::to_string(MAX_BRIDGE_MESSAGE_BYTES) +
                                    " bytes"};
  return out;
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view text) {
  if (text.size() > MAX_BRIDGE_MESSAGE_BYTES) return read_long_message(text);
  BridgeMessage out;
  auto message = json::parse_strict(text);
  if (!message) {
    if (auto mended = with_lone_surrogates_replaced(text)) message = json::parse_strict(*mended);
  }
  if (!message || !message->is_object()) return out;
  out.name = text_or_empty(field(*message, "command"));
  out.key = text_or_empty(field(*message, "key"));
  if (out.key.empty()) return out;
  out.href = text_or_empty(field(*message, "href"));
  out.body = read_body(*message);
  return out;
}

}  // namespace mirvo::frame
