// The one road to Google's token endpoint: a form POSTed to "/token" (the
// code exchange of the sign-in and every refresh), following no redirect,
// since the form carries the client secret and a code or refresh token, and
// the reply read as a token or as Google's refusal.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "google/google_services.hpp"
#include "google/token_records.hpp"
#include "support/http_client.hpp"
#include "support/http_retry.hpp"

namespace mirvo::google {

// The texts of one grant's failures.
struct TokenRequestTexts {
  std::string_view unsent;      // before the client's error text: no answer came
  std::string_view refused;     // a refusal that names no error
  std::string_view unreadable;  // a refusal whose body is no GoogleTokenError
};

// `retry`: the peer whose passing faults are retried (the gallery
// preparation's); without one the first failure is the answer.
std::expected<GoogleTokenResponse, std::string> request_google_token(const http::Client& client,
                                                                     const GoogleServices& services, std::string form,
                                                                     const TokenRequestTexts& texts,
                                                                     http::PeerOutage* retry = nullptr);

// The token endpoint's passing faults: 429 and 500, 502, 503, 504.
bool token_endpoint_passing_status(const http::Response& response);

}  // namespace mirvo::google
