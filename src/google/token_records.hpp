// The records Google's token and user-info endpoints answer with, read by
// the strict typed-record rules (object by key or array by position,
// duplicate keys and trailing text refused, null = absent when optional).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::google {

struct GoogleTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  // Seconds the access token lives, when an object reply gives them as a
  // whole number; anything else there is no lifetime, and no fault.
  std::optional<std::uint64_t> expires_in;
};

struct GoogleTokenError {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

struct GoogleUserInfo {
  std::string email;
  std::optional<std::string> name;
};

std::expected<GoogleTokenResponse, std::string> read_token_response(std::string_view body);
std::expected<GoogleTokenError, std::string> read_token_error(std::string_view body);
std::expected<GoogleUserInfo, std::string> read_user_info(std::string_view body);

// The text a refused token request answers: Google's description, else its
// error code, else `fallback`; `unreadable` when the body is no such record.
std::string token_error_text(std::string_view body, std::string_view fallback, std::string_view unreadable);

}  // namespace mirvo::google
