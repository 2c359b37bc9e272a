// The pure pieces of Google's installed-app sign-in (authorization code with
// PKCE S256 and a loopback redirect): client settings, per-attempt secrets,
// the sign-in address and handing it to the browser.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "google/google_services.hpp"

namespace mirvo::google {

inline constexpr std::size_t PKCE_VERIFIER_BYTES = 64;
inline constexpr std::size_t OAUTH_STATE_BYTES = 32;

// Validated client settings; both texts trimmed.
struct GoogleOAuthConfig {
  std::string client_id;
  std::string client_secret;
};

// Never stored or logged; new for every attempt.
struct GooglePkceMaterial {
  std::string code_verifier;   // 86 characters
  std::string code_challenge;  // 43 characters
  std::string state;           // 43 characters
};

std::expected<GoogleOAuthConfig, std::string> google_oauth_config(std::string_view client_id,
                                                                  std::string_view client_secret);

// `count` secure random bytes as URL-safe Base64 without padding.
std::expected<std::string, std::string> random_url_safe_text(std::size_t count);

// RFC 7636 S256: URL-safe Base64 (no padding) of SHA-256 of the verifier.
std::string pkce_code_challenge(std::string_view code_verifier);

// Verifier, challenge, state, drawn in this order.
std::expected<GooglePkceMaterial, std::string> make_pkce_material();

// "http://127.0.0.1:{port}/oauth/callback"
std::string oauth_redirect_uri(unsigned port);

// Google's sign-in address with the nine query pairs, form-encoded.
std::string google_authorization_url(const GoogleEndpoints& endpoints, std::string_view client_id,
                                     std::string_view redirect_uri, std::string_view code_challenge,
                                     std::string_view state);

std::expected<void, std::string> open_google_sign_in(const GoogleServices& services, const std::string& url);

}  // namespace mirvo::google
