/*
 * Builds the parts of one Google sign-in attempt: checked client settings, fresh PKCE and state
 * secrets, the sign-in address, and the call that opens it. make_pkce_material draws a verifier,
 * derives its S256 challenge and then draws a state. google_authorization_url puts the challenge
 * and the state into the address. The verifier is returned to the caller but never placed in the
 * address.
 */
#include "google/oauth_client.hpp"

#include "support/crypto.hpp"
#include "support/form_urlencoded.hpp"
#include "support/text.hpp"

namespace mirvo::google {

std::expected<GoogleOAuthConfig, std::string> google_oauth_config(std::string_view client_id,
                                                                  std::string_view client_secret) {
  auto id = text::trim(client_id);
  auto secret = text::trim(client_secret);
  // After trimming, the id is checked only for Google's client-id suffix. For example, "
  // 123-abc.apps.googleusercontent.com " passes and is stored without the spaces.
  if (!id.ends_with(GOOGLE_CLIENT_ID_SUFFIX)) {
    return std::unexpected(std::string("Google OAuth istemci kimliği yapılandırılmamış."));
  }
  if (secret.empty()) {
    return std::unexpected(std::string("Google OAuth masaüstü istemci anahtarı yapılandırılmamış."));
  }
  return GoogleOAuthConfig{std::string(id), std::string(secret)};
}

std::expected<std::string, std::string> random_url_safe_text(std::size_t count) {
  auto bytes = crypto::random_bytes(count);
  if (!bytes) return std::unexpected("Güvenli rastgele değer üretilemedi: " + bytes.error());
  // Unpadded Base64 of n bytes has ceil(4n/3) characters: 64 bytes give 86 and 32 bytes give 43.
  // The SHA-256 challenge's 32 bytes also give 43.
  return crypto::base64_url(*bytes);
}

std::string pkce_code_challenge(std::string_view code_verifier) {
  return crypto::base64_url(crypto::sha256(code_verifier));
}

std::expected<GooglePkceMaterial, std::string> make_pkce_material() {
  auto verifier = random_url_safe_text(PKCE_VERIFIER_BYTES);
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  auto challenge = pkce_code_challenge(*verifier);
  auto state = random_url_safe_text(OAUTH_STATE_BYTES);
  // If either random draw fails, its error is returned and anything already drawn is dropped.
  if (!state) return std::unexpected(std::move(state.error()));
  return GooglePkceMaterial{std::move(*verifier), std::move(challenge), std::move(*state)};
}

std::string oauth_redirect_uri(unsigned port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/oauth/callback";
}

std::string google_authorization_url(const GoogleEndpoints& endpoints, std::string_view client_id,
                                     std::string_view redirect_uri, std::string_view code_challenge,
                                     std::string_view state) {
  // Each value is form-encoded, so the space-separated scope and prompt values each reach Google
  // as a single parameter. access_type=offline with prompt=consent asks Google to issue a refresh
  // token.
  return google_url(endpoints.accounts, GOOGLE_AUTH_PATH) + "?" +
         form::serialize({
             {"client_id", client_id},
             {"redirect_uri", redirect_uri},
             {"response_type", "code"},
             {"scope", GOOGLE_OAUTH_SCOPE},
             {"access_type", "offline"},
             {"prompt", "select_account consent"},
             {"code_challenge", code_challenge},
             {"code_challenge_method", "S256"},
             {"state", state},
         });
}

std::expected<void, std::string> open_google_sign_in(const GoogleServices& services, const std::string& url) {
  // An empty opener function is refused with an error rather than called, since calling an empty
  // std::function throws std::bad_function_call.
  if (!services.open_url) return std::unexpected(std::string("Google giriş sayfası açılamadı: no URL launcher"));
  auto opened = services.open_url(url);
  if (!opened) return std::unexpected("Google giriş sayfası açılamadı: " + opened.error());
  return {};
}

}  // namespace mirvo::google
