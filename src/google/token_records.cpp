/*
 * Reads Google's token, token-error and user-info replies using strict JSON parsing and
 * json::Record's typed field access. It also chooses the text shown for a refused token request.
 * Each reader parses the body, opens the record with its key list, reads each field in turn, and
 * returns the first error it meets.
 */
#include "google/token_records.hpp"

#include "support/json.hpp"

namespace mirvo::google {

std::expected<GoogleTokenResponse, std::string> read_token_response(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return std::unexpected(std::move(value.error()));
  // expires_in is not in the record's key list; it is read on its own further down.
  auto record = json::Record::open(*value, {"access_token", "refresh_token", "scope"}, "struct GoogleTokenResponse");
  if (!record) return std::unexpected(std::move(record.error()));
  auto access_token = record->required_string("access_token");
  if (!access_token) return std::unexpected(std::move(access_token.error()));
  auto refresh_token = record->optional_string("refresh_token");
  if (!refresh_token) return std::unexpected(std::move(refresh_token.error()));
  auto scope = record->optional_string("scope");
  if (!scope) return std::unexpected(std::move(scope.error()));
  std::optional<std::uint64_t> expires_in;
  // Only an object reply whose expires_in is an unsigned whole number gets a lifetime. An array
  // reply, or a negative, fractional or string value, leaves it empty without causing an error.
  if (value->is_object()) {
    if (auto it = value->find("expires_in"); it != value->end() && it->is_number_unsigned()) {
      expires_in = it->get<std::uint64_t>();
    }
  }
  return GoogleTokenResponse{std::move(*access_token), std::move(*refresh_token), std::move(*scope), expires_in};
}

std::expected<GoogleTokenError, std::string> read_token_error(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = json::Record::open(*value, {"error", "error_description"}, "struct GoogleTokenError");
  if (!record) return std::unexpected(std::move(record.error()));
  auto error = record->optional_string("error");
  if (!error) return std::unexpected(std::move(error.error()));
  auto description = record->optional_string("error_description");
  if (!description) return std::unexpected(std::move(description.error()));
  return GoogleTokenError{std::move(*error), std::move(*description)};
}

std::expected<GoogleUserInfo, std::string> read_user_info(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = json::Record::open(*value, {"email", "name"}, "struct GoogleUserInfo");
  if (!record) return std::unexpected(std::move(record.error()));
  auto email = record->required_string("email");
  if (!email) return std::unexpected(std::move(email.error()));
  auto name = record->optional_string("name");
  if (!name) return std::unexpected(std::move(name.error()));
  return GoogleUserInfo{std::move(*email), std::move(*name)};
}

// The description is preferred over the code: {"error":"invalid_grant","error_description":"Bad
// Request"} gives "Bad Request". {} gives fallback, and a body that is not such a record gives
// unreadable.
std::string token_error_text(std::string_view body, std::string_view fallback, std::string_view unreadable) {
  auto refusal = read_token_error(body);
  if (!refusal) return std::string(unreadable);
  if (refusal->error_description) return *refusal->error_description;
  if (refusal->error) return *refusal->error;
  return std::string(fallback);
}

}  // namespace mirvo::google
