// refresh_google_access_token: turns the stored refresh token of an account
// into a fresh access token (one POST to the token endpoint).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "google/google_services.hpp"
#include "google/oauth_client.hpp"
#include "support/http_retry.hpp"

namespace mirvo::google {

struct GoogleAccessToken {
  std::string access_token;
  // From the reply's expires_in, counted from when the reply came.
  std::optional<std::chrono::steady_clock::time_point> expires_at;
};

// `email` is used unchanged (callers trim it). `retry`: see
// request_google_token.
std::expected<GoogleAccessToken, std::string> refresh_google_access_token(const std::string& email,
                                                                         const GoogleOAuthConfig& config,
                                                                         const GoogleServices& services,
                                                                         http::PeerOutage* retry = nullptr);

}  // namespace mirvo::google
