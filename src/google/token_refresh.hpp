// refresh_google_access_token: turns the stored refresh token of an account
// into a fresh access token (one POST to the token endpoint).
#pragma once

#include <expected>
#include <string>

#include "google/google_services.hpp"
#include "google/oauth_client.hpp"

namespace mirvo::google {

// `email` is used unchanged (callers trim it). Returns the access token.
std::expected<std::string, std::string> refresh_google_access_token(const std::string& email,
                                                                   const GoogleOAuthConfig& config,
                                                                   const GoogleServices& services);

}  // namespace mirvo::google
