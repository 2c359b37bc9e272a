/*
 * Reads named arguments from a call body, which holds parsed JSON, an unreadable payload or bytes.
 * Every failure becomes one error text naming the key and the command. find_arg locates the value,
 * and the typed readers decode it through read_arg or read_list_arg with a JSON decoder.
 */
#include "bridge/argument_readers.hpp"

namespace mirvo::bridge {

// invalid_args("email", "x", "missing") gives "invalid args `email` for command `x`: missing".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

ArgResult<const json::Json*> find_arg(const CallBody& body, std::string_view command, std::string_view key,
                                      bool optional) {
  // An unreadable body fails every key with its own reason.
  if (const auto* unreadable = std::get_if<UnreadableArgs>(&body)) {
    return std::unexpected(invalid_args(key, command, unreadable->reason));
  }
  // Any body that is not JSON here is reported as a bytes payload.
  const auto* value = std::get_if<json::Json>(&body);
  if (value == nullptr) {
    return std::unexpected(invalid_args(key, command,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  const json::Json* found = nullptr;
  // JSON that is not an object has no keys, so required keys are missing and optional ones are
  // absent.
  if (value->is_object()) {
    auto it = value->find(std::string(key));
    if (it != value->end()) found = &*it;
  }
  // Optional keys that are missing or null yield nullptr. A required key that is present but null
  // is returned, and its decoder judges it.
  if (found == nullptr || (optional && found->is_null())) {
    if (optional) return nullptr;
    return std::unexpected(invalid_args(
        key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  return found;
}

ArgResult<json::Json> read_value_arg(const CallBody& body, std::string_view command, std::string_view key) {
  return read_arg(body, command, key,
                  [](const json::Json& value) { return std::expected<json::Json, std::string>(value); });
}

ArgResult<std::string> read_string_arg(const CallBody& body, std::string_view command, std::string_view key) {
  return read_arg(body, command, key, json::read_string);
}

ArgResult<std::optional<std::string>> read_optional_string_arg(const CallBody& body, std::string_view command,
                                                               std::string_view key) {
  auto found = find_arg(body, command, key, true);
  if (!found) return std::unexpected(std::move(found.error()));
  // nullptr becomes an empty optional; a present value that is not a string becomes an
  // invalid_args error.
  if (*found == nullptr) return std::optional<std::string>{};
  auto decoded = json::read_string(**found);
  if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error()));
  return std::optional<std::string>(std::move(*decoded));
}

ArgResult<std::vector<std::string>> read_string_list_arg(const CallBody& body, std::string_view command,
                                                         std::string_view key) {
  return read_list_arg<std::string>(body, command, key, json::read_string);
}

}  // namespace mirvo::bridge
