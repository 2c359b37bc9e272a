#include "bridge/argument_readers.hpp"

namespace mirvo::bridge {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

namespace {

// Finds the key and decodes it with `decode`; `optional` turns an absent key
// or null into std::nullopt instead of a failure.
template <typename T, typename Decode>
ArgResult<std::optional<T>> read_arg(const CallBody& body, std::string_view command, std::string_view key,
                                     bool optional, Decode decode) {
  if (const auto* unreadable = std::get_if<UnreadableArgs>(&body)) {
    return std::unexpected(invalid_args(key, command, unreadable->reason));
  }
  const auto* value = std::get_if<json::Json>(&body);
  if (value == nullptr) {
    return std::unexpected(invalid_args(key, command,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  const json::Json* found = nullptr;
  if (value->is_object()) {
    auto it = value->find(std::string(key));
    if (it != value->end()) found = &*it;
  }
  if (found == nullptr || (optional && found->is_null())) {
    if (optional) return std::optional<T>{};
    return std::unexpected(invalid_args(
        key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  std::expected<T, std::string> decoded = decode(*found);
  if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

template <typename T, typename Decode>
ArgResult<T> read_required(const CallBody& body, std::string_view command, std::string_view key, Decode decode) {
  auto value = read_arg<T>(body, command, key, false, decode);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(**value);
}

}  // namespace

ArgResult<json::Json> read_value_arg(const CallBody& body, std::string_view command, std::string_view key) {
  return read_required<json::Json>(body, command, key,
                                   [](const json::Json& value) { return std::expected<json::Json, std::string>(value); });
}

ArgResult<std::string> read_string_arg(const CallBody& body, std::string_view command, std::string_view key) {
  return read_required<std::string>(body, command, key, json::read_string);
}

ArgResult<std::optional<std::string>> read_optional_string_arg(const CallBody& body, std::string_view command,
                                                               std::string_view key) {
  return read_arg<std::string>(body, command, key, true, json::read_string);
}

ArgResult<std::vector<std::string>> read_string_list_arg(const CallBody& body, std::string_view command,
                                                         std::string_view key) {
  return read_required<std::vector<std::string>>(body, command, key, json::read_string_list);
}

ArgResult<std::vector<raw::RawMatch>> read_raw_match_list_arg(const CallBody& body, std::string_view command,
                                                              std::string_view key) {
  return read_required<std::vector<raw::RawMatch>>(body, command, key, [](const json::Json& value) {
    return json::read_list<raw::RawMatch>(value, raw::read_raw_match);
  });
}

ArgResult<std::vector<gallery::GalleryCachePhoto>> read_gallery_photo_list_arg(const CallBody& body,
                                                                               std::string_view command,
                                                                               std::string_view key) {
  return read_required<std::vector<gallery::GalleryCachePhoto>>(body, command, key, [](const json::Json& value) {
    return json::read_list<gallery::GalleryCachePhoto>(value, gallery::read_gallery_cache_photo);
  });
}

}  // namespace mirvo::bridge
