/*
 * Exercises the Google OAuth client helpers with no network: settings validation and trimming,
 * PKCE material and its S256 challenge, the authorization URL with its query pairs and the handing
 * of that URL to a launcher. Each check calls a function once and compares its result or error
 * text with fixed values.
 */
#include "google/oauth_client.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "unit/google/google_stand_ins.hpp"
#include "support/form_urlencoded.hpp"

namespace mirvo::google {
namespace {

// Ends in the client-id suffix, so it is accepted as it stands and serves as the valid id in the
// cases below.
const std::string kId = "123-abc.apps.googleusercontent.com";

TEST(GoogleOAuthConfig, ValidatesAndTrimsTheClientSettings) {
  struct Case {
    std::string id, secret, error;
  };
  // The suffix check is case-sensitive (".COM" is refused) and needs the leading dot. A secret of
  // only ASCII whitespace and U+3000 counts as empty.
  const std::vector<Case> refused = {
      {"", "", "Google OAuth istemci kimliği yapılandırılmamış."},
      {"123-abc.apps.googleusercontent.COM", "s", "Google OAuth istemci kimliği yapılandırılmamış."},
      {"apps.googleusercontent.com", "s", "Google OAuth istemci kimliği yapılandırılmamış."},
      {kId, "", "Google OAuth masaüstü istemci anahtarı yapılandırılmamış."},
      {kId, " \t\n\u3000", "Google OAuth masaüstü istemci anahtarı yapılandırılmamış."},
  };
  for (const auto& c : refused) EXPECT_EQ(google_oauth_config(c.id, c.secret).error(), c.error) << c.id;

  // Trimming removes ASCII whitespace and U+00A0 at both ends but keeps the inner space of the
  // secret.
  auto trimmed = google_oauth_config(" \t" + kId + "\r\n", "\u00a0 sec ret \n").value();
  EXPECT_EQ(trimmed.client_id, kId);
  EXPECT_EQ(trimmed.client_secret, "sec ret");
  // Only the suffix is checked: the bare suffix with nothing before it passes as an id.
  EXPECT_EQ(google_oauth_config(std::string(GOOGLE_CLIENT_ID_SUFFIX), "s").value().client_id,
            ".apps.googleusercontent.com");
  // Pins the lengths: 27 for ".apps.googleusercontent.com" and 59 for the three space-separated
  // scopes seen in the URL below.
  EXPECT_EQ(GOOGLE_CLIENT_ID_SUFFIX.size(), 27u);
  EXPECT_EQ(GOOGLE_OAUTH_SCOPE.size(), 59u);
}

TEST(GooglePkce, MaterialHasTheRightShape) {
  const std::regex url_safe("[A-Za-z0-9_-]+");
  // Twenty rounds, so that a length or character set that varies with the random bytes has a
  // chance to show.
  for (int i = 0; i < 20; ++i) {
    auto pkce = make_pkce_material().value();
    // Unpadded base64url: 86 characters hold 64 bytes, and 43 hold 32 bytes, the size of a SHA-256
    // digest.
    EXPECT_EQ(pkce.code_verifier.size(), 86u);
    EXPECT_EQ(pkce.code_challenge.size(), 43u);
    EXPECT_EQ(pkce.state.size(), 43u);
    EXPECT_TRUE(std::regex_match(pkce.code_verifier, url_safe));
    EXPECT_TRUE(std::regex_match(pkce.code_challenge, url_safe));
    EXPECT_TRUE(std::regex_match(pkce.state, url_safe));
    EXPECT_EQ(pkce.code_challenge, pkce_code_challenge(pkce.code_verifier));
  }
  EXPECT_NE(make_pkce_material()->state, make_pkce_material()->state);
  // The argument counts bytes, not characters: 1 byte becomes 2 characters, and 0 bytes gives an
  // empty text.
  EXPECT_EQ(random_url_safe_text(1).value().size(), 2u);
  EXPECT_EQ(random_url_safe_text(0).value(), "");
}

TEST(GooglePkce, Rfc7636AppendixBVectorHolds) {
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(GoogleAuthorizationUrl, CarriesTheNinePairsInOrder) {
  GoogleEndpoints endpoints;
  auto url = google_authorization_url(endpoints, kId, oauth_redirect_uri(40123), "CHALLENGE_-x", "STATE-_y");
  // Form encoding writes spaces as '+', percent-encodes ':' and '/', and leaves '-' and '_' as
  // they are.
  EXPECT_EQ(url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A40123%2Foauth%2Fcallback&response_type=code"
            "&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.readonly&access_type=offline"
            "&prompt=select_account+consent&code_challenge=CHALLENGE_-x&code_challenge_method=S256&state=STATE-_y");
  // Decoding the query gives back the raw redirect URI, second of the nine pairs.
  auto pairs = form::parse(url.substr(url.find('?') + 1));
  ASSERT_EQ(pairs.size(), 9u);
  EXPECT_EQ(pairs[1].second, "http://127.0.0.1:40123/oauth/callback");
  EXPECT_EQ(oauth_redirect_uri(80), "http://127.0.0.1:80/oauth/callback");
}

TEST(GoogleSignIn, ReportsALauncherFailure) {
  GoogleServices services;
  services.open_url = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Operation not supported"));
  };
  // The launcher's own message follows a fixed prefix, and the URL reaches the launcher unchanged,
  // query included.
  EXPECT_EQ(open_google_sign_in(services, "https://x").error(), "Google giriş sayfası açılamadı: Operation not supported");
  std::string seen;
  services.open_url = [&](const std::string& url) -> std::expected<void, std::string> {
    seen = url;
    return {};
  };
  EXPECT_TRUE(open_google_sign_in(services, "https://x/?a=1").has_value());
  EXPECT_EQ(seen, "https://x/?a=1");
}

}  // namespace
}  // namespace mirvo::google
