#include "google/token_refresh.hpp"

#include "google/token_records.hpp"
#include "support/form_urlencoded.hpp"
#include "support/http_client.hpp"

namespace mirvo::google {

std::expected<std::string, std::string> refresh_google_access_token(const std::string& email,
                                                                   const GoogleOAuthConfig& config,
                                                                   const GoogleServices& services) {
  if (!services.credentials) return std::unexpected(std::string("macOS Anahtar Zinciri açılamadı: no credential store"));
  auto entry = services.credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), email);
  if (!entry) return std::unexpected("macOS Anahtar Zinciri açılamadı: " + entry.error());
  // The store's own reason is dropped: most often the account was never connected.
  auto refresh_token = entry->get_secret();
  if (!refresh_token) return std::unexpected(std::string("Google bağlantısı bulunamadı. Ayarlar'dan yeniden bağlanın."));

  auto client = http::Client::create({.total_timeout = services.request_timeout});
  if (!client) return std::unexpected("Google oturumu yenilenemedi: " + client.error());
  http::Request request;
  request.method = "POST";
  request.url = google_url(services.endpoints.oauth, GOOGLE_TOKEN_PATH);
  request.body = form::serialize({
      {"client_id", config.client_id},
      {"client_secret", config.client_secret},
      {"refresh_token", *refresh_token},
      {"grant_type", "refresh_token"},
  });
  auto response = client->send_keeping_status(request);
  if (!response) return std::unexpected("Google oturumu yenilenemedi: " + response.error());
  if (!response->success()) {
    if (response->body_error) return std::unexpected(std::string("token_refresh_failed"));
    return std::unexpected(token_error_text(response->body, "Google oturumu yenilenemedi.", "token_refresh_failed"));
  }
  // A new refresh token in the reply is ignored: the stored one stays.
  if (response->body_error) return std::unexpected("Google erişim yanıtı okunamadı: " + *response->body_error);
  auto token = read_token_response(response->body);
  if (!token) return std::unexpected("Google erişim yanıtı okunamadı: " + token.error());
  return std::move(token->access_token);
}

}  // namespace mirvo::google
