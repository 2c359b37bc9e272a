/*
 * Reads the account's refresh token from the credential store under the Google service name and
 * posts it, with the client id and secret, as a refresh_token grant through request_google_token.
 * The reply becomes an access token with an optional steady-clock expiry. Each failing step
 * returns a user-facing text rather than throwing, and the HTTP client is made for this one call.
 */
#include "google/token_refresh.hpp"

#include "google/token_endpoint.hpp"
#include "support/form_urlencoded.hpp"
#include "support/http_client.hpp"

namespace mirvo::google {

std::expected<GoogleAccessToken, std::string> refresh_google_access_token(const std::string& email,
                                                                         const GoogleOAuthConfig& config,
                                                                         const GoogleServices& services,
                                                                         http::PeerOutage* retry) {
  // With no credential store nothing is opened, and the failure reads like a store that could not
  // be opened.
  if (!services.credentials) return std::unexpected(std::string("macOS Anahtar Zinciri açılamadı: no credential store"));
  auto entry = services.credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), email);
  // Unlike a missing secret, a failure to open the entry keeps the store's own reason after the
  // prefix.
  if (!entry) return std::unexpected("macOS Anahtar Zinciri açılamadı: " + entry.error());
  // The store's own reason is dropped: most often the account was never connected.
  auto refresh_token = entry->get_secret();
  if (!refresh_token) return std::unexpected(std::string("Google bağlantısı bulunamadı. Ayarlar'dan yeniden bağlanın."));

  // The request timeout from services covers the whole exchange.
  auto client = http::Client::create({.total_timeout = services.request_timeout});
  if (!client) return std::unexpected("Google oturumu yenilenemedi: " + client.error());
  // The three texts are the prefix for a request that was never sent, the text for a refused
  // reply, and the code for an unreadable one; retry is passed on as given.
  auto token = request_google_token(*client, services,
                                    form::serialize({
                                        {"client_id", config.client_id},
                                        {"client_secret", config.client_secret},
                                        {"refresh_token", *refresh_token},
                                        {"grant_type", "refresh_token"},
                                    }),
                                    {.unsent = "Google oturumu yenilenemedi: ",
                                     .refused = "Google oturumu yenilenemedi.",
                                     .unreadable = "token_refresh_failed"},
                                    retry);
  if (!token) return std::unexpected(std::move(token.error()));
  // A new refresh token in the reply is ignored: the stored one stays.
  GoogleAccessToken access{std::move(token->access_token), std::nullopt};
  // Without expires_in, expires_at stays empty.
  if (token->expires_in) {
    // The cap of 2^30 seconds keeps a huge value from wrapping when converted and added to now;
    // 3600 gives now plus one hour.
    access.expires_at = std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::min<std::uint64_t>(*token->expires_in, 1u << 30));
  }
  return access;
}

}  // namespace mirvo::google
