/*
 * Sends a form to Google's token endpoint and turns the reply into a token or an error text. It
 * also defines which statuses count as passing faults.
 */
#include "google/token_endpoint.hpp"

namespace mirvo::google {

std::expected<GoogleTokenResponse, std::string> request_google_token(const http::Client& client,
                                                                     const GoogleServices& services, std::string form,
                                                                     const TokenRequestTexts& texts,
                                                                     http::PeerOutage* retry) {
  http::Request request;
  request.method = "POST";
  request.url = google_url(services.endpoints.oauth, GOOGLE_TOKEN_PATH);
  request.body = std::move(form);
  request.follow_redirects = false;
  // With a PeerOutage the request goes through send_with_retry; without one, a single exchange
  // decides the outcome.
  auto response = retry != nullptr ? http::send_with_retry(client, request, *retry) : client.exchange(request);
  if (!response) return std::unexpected(std::string(texts.unsent) + response.error().text);
  // A failure status is explained from Google's error body. When that body itself could not be
  // read, only the unreadable text is given.
  if (!response->success()) {
    if (response->body_error) return std::unexpected(std::string(texts.unreadable));
    return std::unexpected(token_error_text(response->body, texts.refused, texts.unreadable));
  }
  // A success status can still fail if its body could not be read or does not parse as a token
  // record.
  if (response->body_error) return std::unexpected("Google erişim yanıtı okunamadı: " + *response->body_error);
  auto token = read_token_response(response->body);
  if (!token) return std::unexpected("Google erişim yanıtı okunamadı: " + token.error());
  return token;
}

// Rate limiting and the temporary server errors. Every other status, 501 included, is treated as
// final.
bool token_endpoint_passing_status(const http::Response& response) {
  switch (response.status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

}  // namespace mirvo::google
