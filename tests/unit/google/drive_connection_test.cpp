#include "google/drive_connection.hpp"

#include <gtest/gtest.h>

#include "google/oauth_client.hpp"
#include "support/crypto.hpp"
#include "support/form_urlencoded.hpp"
#include "unit/google/google_stand_ins.hpp"

namespace mirvo::google {
namespace {

using namespace testing;

// The connect helper pads the id and secret with spaces, a newline and a tab. The sign-in URL and
// the token form must still carry these bare values, which shows that both are trimmed before use.
const std::string kId = "42-desk.apps.googleusercontent.com";
const std::string kSecret = "GOCSPX-secret";
// The default granted scope string includes the Drive read-only scope, so a reply built from it
// passes the scope check tested at the end of this file.
const std::string kScope = "openid email https://www.googleapis.com/auth/drive.readonly";

// Five random bytes give ten lowercase hex characters, so each run writes a keyring account no
// earlier run has used. The mixed-case domain lets tests see that the address is kept exactly as
// sent.
std::string fresh_email(std::string_view name) {
  return std::string(name) + "." + crypto::hex_lower(crypto::random_bytes(5).value()) + "@Example.com";
}

// An empty refresh token or scope leaves that field out of the JSON entirely. This lets tests
// simulate a grant with no refresh token, or one with no scope field.
std::string token_reply(std::string_view refresh_token, std::string_view scope = kScope) {
  json::Json reply = {{"access_token", "ya29.access"}, {"expires_in", 3599}, {"token_type", "Bearer"}};
  if (!refresh_token.empty()) reply["refresh_token"] = refresh_token;
  if (!scope.empty()) reply["scope"] = scope;
  return json::dump(reply);
}

class GoogleConnect : public ::testing::Test {
protected:
  StandInServer google;
  runtime::Runtime runtime{2};

  // Builds a fresh credential store on every call. Tests read stored secrets through a second
  // services_with(browser), so the entries connect wrote must be visible outside that call.
  GoogleServices services_with(StandInBrowser& browser) {
    GoogleServices services{.credentials = make_google_credential_store()};
    services.endpoints = endpoints_of(google);
    services.open_url = browser.opener();
    return services;
  }

  // Defaults to a 20 s deadline. It pads the id and secret with whitespace on every call, so every
  // test that uses it also exercises trimming.
  std::expected<GoogleDriveConnection, std::string> connect(StandInBrowser& browser,
                                                            std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto services = services_with(browser);
    return connect_google_drive_with_deadline(" " + kId + "\n", "\t" + kSecret + " ", services, runtime, deadline);
  }

  // When name is absent the reply has no "name" key, and the connection's display_name comes back
  // as nullopt.
  void reply_user(std::string email, std::optional<std::string> name) {
    json::Json user = {{"sub", "1"}, {"email", email}, {"email_verified", true}};
    if (name) user["name"] = *name;
    google.on("/v1/userinfo", CannedReply{200, json::dump(user)});
  }
};

// The full success path: one browser open, one token exchange, one user-info request, and the
// refresh token saved under the account's address.
TEST_F(GoogleConnect, SignsInExchangesTheCodeAndStoresTheRefreshToken) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
  // The leading and trailing spaces survive into both the serialized connection and the keyring
  // account name.
  const std::string email = " " + fresh_email("Foto") + " ";
  google.on("/token", CannedReply{200, token_reply("1//refresh-one")});
  reply_user(email, "Ayşe Yılmaz");
  StandInBrowser browser(BrowserMode::code, "4/0A code+x");

  auto connection = connect(browser);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  EXPECT_EQ(json::dump(write_drive_connection(*connection)),
            "{\"email\":" + json::dump(email) + ",\"displayName\":\"Ayşe Yılmaz\",\"scopes\":[\"openid\",\"email\","
            "\"https://www.googleapis.com/auth/drive.readonly\"]}");

  // The sign-in address: trimmed client id, the listener's redirect, S256 of the verifier sent later.
  ASSERT_EQ(browser.opened_urls().size(), 1u);
  // The listener's port changes on every run, so only the prefix up to the port is matched.
  auto url = browser.opened_urls()[0];
  EXPECT_TRUE(url.starts_with(google.base() + "/o/oauth2/v2/auth?client_id=" + form::encode_component(kId) +
                              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  // The parsed query of the sign-in URL supplies the redirect_uri and code_challenge that the
  // exchange must match.
  auto sign_in = query_of(url);
  ASSERT_EQ(browser.replies().size(), 1u);
  EXPECT_TRUE(browser.replies()[0].starts_with("HTTP/1.1 200 OK\r\n"));

  auto exchanges = google.requests_to("/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].method, "POST");
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
  auto form = form::parse(exchanges[0].body);
  ASSERT_EQ(form.size(), 6u);
  // The form fields are serialized in alphabetical order, so index 3 is code_verifier. Comparing
  // the whole body with a re-serialization checks both the order and the encoding, including the
  // space and '+' in the code.
  const std::string verifier = form[3].second;
  EXPECT_EQ(exchanges[0].body, form::serialize({{"client_id", kId},
                                                {"client_secret", kSecret},
                                                {"code", "4/0A code+x"},
                                                {"code_verifier", verifier},
                                                {"grant_type", "authorization_code"},
                                                {"redirect_uri", sign_in["redirect_uri"]}}));
  // 86 characters lies within PKCE's 43–128 range. It equals 64 bytes in unpadded base64url
  // (ceil(64·4/3) = 86).
  EXPECT_EQ(verifier.size(), 86u);
  // The challenge in the sign-in URL must be the S256 of the verifier sent later, tying the two
  // requests to one attempt.
  EXPECT_EQ(pkce_code_challenge(verifier), sign_in["code_challenge"]);

  auto userinfo = google.requests_to("/v1/userinfo");
  ASSERT_EQ(userinfo.size(), 1u);
  EXPECT_EQ(userinfo[0].method, "GET");
  // The access token from the exchange is sent as a bearer token to user-info.
  EXPECT_EQ(userinfo[0].header("Authorization"), "Bearer ya29.access");

  // Stored under the e-mail exactly as Google sent it.
  auto stored = services_with(browser).credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), email);
  EXPECT_EQ(stored->get_secret().value(), "1//refresh-one");
  // The redirect address stops answering once the wait is over.
  auto redirect = sign_in["redirect_uri"];
  auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(17, redirect.find('/', 17) - 17)));
  EXPECT_FALSE(port_accepts(port));
}

// The keyring is keyed by address. Reconnecting the same account overwrites its token, and a
// different account gets its own entry, leaving the first untouched.
TEST_F(GoogleConnect, SameAccountReplacesAnotherAccountAdds) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
  const std::string first = fresh_email("first");
  const std::string second = fresh_email("second");
  StandInBrowser browser(BrowserMode::code);
  auto services = services_with(browser);
  auto read = [&](const std::string& email) {
    return services.credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), email)->get_secret();
  };

  google.on("/token", CannedReply{200, token_reply("rt-a")});
  reply_user(first, std::nullopt);
  // The first connect stores rt-a. The user-info reply is not changed before the second connect,
  // so the second connect signs in as the same account.
  ASSERT_TRUE(connect(browser).has_value());
  google.on("/token", CannedReply{200, token_reply("rt-b")});
  auto again = connect(browser);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->display_name, std::nullopt);
  EXPECT_EQ(read(first).value(), "rt-b");

  google.on("/token", CannedReply{200, token_reply("rt-c")});
  reply_user(second, "Second");
  ASSERT_TRUE(connect(browser).has_value());
  EXPECT_EQ(read(second).value(), "rt-c");
  // Adding the second account must leave the first account's replaced token, rt-b, in place.
  EXPECT_EQ(read(first).value(), "rt-b");
}

// The browser returns an error parameter to the redirect. The listener answers 400, the error code
// is appended to the message, and Google is never contacted.
TEST_F(GoogleConnect, RefusedConsentMakesNoTokenRequest) {
  StandInBrowser browser(BrowserMode::error, "", "access_denied");
  EXPECT_EQ(connect(browser), std::unexpected(std::string("Google Drive izni verilmedi: access_denied")));
  EXPECT_TRUE(browser.replies()[0].starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(google.requests().empty());
}

// A redirect whose state does not match fails the security check. A browser that never returns
// times out at the 300 ms deadline. Neither reaches the server.
TEST_F(GoogleConnect, WrongStateAndAbsentBrowserEndTheAttempt) {
  StandInBrowser wrong(BrowserMode::wrong_state);
  EXPECT_EQ(connect(wrong), std::unexpected(std::string("Google OAuth güvenlik doğrulaması başarısız oldu.")));
  StandInBrowser never(BrowserMode::never);
  EXPECT_EQ(connect(never, std::chrono::milliseconds(300)),
            std::unexpected(std::string("Google Drive bağlantısı zaman aşımına uğradı. Yeniden deneyin.")));
  EXPECT_TRUE(google.requests().empty());
}

// Problems found before any network traffic are reported first: a bad client id stops before the
// opener runs, and an opener failure is reported with its own text.
TEST_F(GoogleConnect, SettingsAndLauncherFailuresComeFirst) {
  StandInBrowser browser(BrowserMode::code);
  auto services = services_with(browser);
  // "bad-id" with an empty secret is rejected before the browser is asked to open anything.
  EXPECT_EQ(connect_google_drive("bad-id", "", services, runtime),
            std::unexpected(std::string("Google OAuth istemci kimliği yapılandırılmamış.")));
  EXPECT_TRUE(browser.opened_urls().empty());
  std::string refused_url;
  services.open_url = [&](const std::string& url) -> std::expected<void, std::string> {
    refused_url = url;
    return std::unexpected(std::string("Operation not supported"));
  };
  EXPECT_EQ(connect_google_drive(kId, kSecret, services, runtime),
            std::unexpected(std::string("Google giriş sayfası açılamadı: Operation not supported")));
  // The listener opened for the attempt is closed again.
  auto redirect = query_of(refused_url)["redirect_uri"];
  ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:"));
  // std::stoi reads only the leading digits after index 17, so any path after the port is ignored.
  // The listener must already be closed.
  EXPECT_FALSE(port_accepts(static_cast<std::uint16_t>(std::stoi(redirect.substr(17)))));
}

// The error text chosen for a refused exchange follows this order. A non-null error_description
// wins, even when empty. Otherwise the error string is used. A missing or null error gives a
// generic message. An unparsable or duplicate-key body gives token_exchange_failed. A 200 without
// access_token, or with trailing data, is a read failure.
TEST_F(GoogleConnect, TokenEndpointRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"Bad Request"})", "Bad Request"},
      {401, R"({"error":"invalid_client"})", "invalid_client"},
      {400, R"({"error":"x","error_description":""})", ""},
      {400, R"({})", "Google erişim anahtarı alınamadı."},
      {400, R"({"error":null})", "Google erişim anahtarı alınamadı."},
      {500, "<html>oops</html>", "token_exchange_failed"},
      {400, R"({"error":"a","error":"b"})", "token_exchange_failed"},
      {200, R"({"refresh_token":"r"})", "Google erişim yanıtı okunamadı: missing field `access_token`"},
      {200, R"({"access_token":"a"} x)", "Google erişim yanıtı okunamadı: "},
  };
  // Expected texts ending in ": " are compared as prefixes, because the parser's own detail
  // follows them.
  for (const auto& c : cases) {
    google.on("/token", CannedReply{c.status, c.body});
    StandInBrowser browser(BrowserMode::code);
    auto outcome = connect(browser);
    ASSERT_FALSE(outcome.has_value()) << c.body;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
    } else {
      EXPECT_EQ(outcome.error(), c.error) << c.body;
    }
  }
  // No failed exchange may go on to ask for user info.
  EXPECT_TRUE(google.requests_to("/v1/userinfo").empty());
}

// A user-info refusal carries its status and URL. A reply without email is unreadable. A grant
// without a refresh token still fetches user info first and then fails, storing nothing.
TEST_F(GoogleConnect, UserInfoAndRefreshTokenProblems) {
  StandInBrowser browser(BrowserMode::code);
  google.on("/token", CannedReply{200, token_reply("rt")});
  google.on("/v1/userinfo", CannedReply{401, R"({"error":"invalid_token"})"});
  EXPECT_EQ(connect(browser), std::unexpected("Google hesap bilgisi alınamadı: HTTP status client error (401 Unauthorized) "
                                              "for url (" + google.base() + "/v1/userinfo)"));
  google.on("/v1/userinfo", CannedReply{200, R"({"name":"No Mail"})"});
  EXPECT_EQ(connect(browser), std::unexpected(std::string("Google hesap bilgisi okunamadı: missing field `email`")));

  // Without a refresh token the user info is still asked for, then the attempt fails; nothing is stored.
  google.on("/token", CannedReply{200, token_reply("")});
  reply_user("nobody@example.com", "N");
  auto before = google.requests_to("/v1/userinfo").size();
  EXPECT_EQ(connect(browser), std::unexpected(std::string("Google yenileme anahtarı vermedi. Mirvo erişimini Google "
                                                          "hesabınızdan kaldırıp yeniden deneyin.")));
  // Exactly one more user-info request proves the lookup happened before the missing refresh token
  // was reported.
  EXPECT_EQ(google.requests_to("/v1/userinfo").size(), before + 1);
}

// The refusal declares 100 body bytes and sends none. With a 30 s request timeout, finishing in
// under 10 s shows that the status is reported from the headers alone.
TEST_F(GoogleConnect, AUserInfoRefusalIsAnsweredWithoutWaitingForItsBody) {
  StandInBrowser browser(BrowserMode::code);
  google.on("/token", CannedReply{200, token_reply("rt")});
  google.on("/v1/userinfo", CannedReply{.status = 401, .body = "", .declared_length = 100, .stall = true});
  auto services = services_with(browser);
  services.request_timeout = std::chrono::seconds(30);
  auto started = std::chrono::steady_clock::now();
  auto outcome = connect_google_drive_with_deadline(kId, kSecret, services, runtime, std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(outcome, std::unexpected("Google hesap bilgisi alınamadı: HTTP status client error (401 Unauthorized) "
                                     "for url (" + google.base() + "/v1/userinfo)"));
}

// Each case stalls one of the four stages: sending the token request, reading its body, sending
// user-info, or reading its body. With an 800 ms timeout, the message must name the stage and
// contain "timed out".
TEST_F(GoogleConnect, EveryRequestEndsWithinItsTimeOut) {
  const struct {
    CannedReply token;
    CannedReply user;
    std::string start;
  } cases[] = {
      {CannedReply{.silent = true}, CannedReply{200, "{}"}, "Google erişim anahtarı alınamadı: error sending request"},
      {CannedReply{.status = 200, .body = "{", .declared_length = 50, .stall = true}, CannedReply{200, "{}"},
       "Google erişim yanıtı okunamadı: error sending request"},
      {CannedReply{200, token_reply("rt")}, CannedReply{.silent = true}, "Google hesap bilgisi alınamadı: error sending request"},
      {CannedReply{200, token_reply("rt")}, CannedReply{.status = 200, .body = "{", .declared_length = 50, .stall = true},
       "Google hesap bilgisi okunamadı: error sending request"},
  };
  for (const auto& c : cases) {
    StandInBrowser browser(BrowserMode::code);
    google.on("/token", c.token);
    google.on("/v1/userinfo", c.user);
    auto services = services_with(browser);
    services.request_timeout = std::chrono::milliseconds(800);
    auto outcome = connect_google_drive_with_deadline(kId, kSecret, services, runtime, std::chrono::seconds(20));
    ASSERT_FALSE(outcome.has_value()) << c.start;
    EXPECT_TRUE(outcome.error().starts_with(c.start)) << outcome.error();
    EXPECT_NE(outcome.error().find("timed out"), std::string::npos) << outcome.error();
  }
}

// Sixty thousand nested brackets pass the 512-level limit. Column 528 is the 16 characters of
// {"access_token": plus 512 brackets.
TEST_F(GoogleConnect, DeepTokenRepliesAndForgedHeadersAreRefused) {
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  StandInBrowser browser(BrowserMode::code);
  google.on("/token", CannedReply{200, R"({"access_token":)" + deep + R"(,"x":1})"});
  EXPECT_EQ(connect(browser), std::unexpected(std::string("Google erişim yanıtı okunamadı: parse error at line 1, "
                                                          "column 528: nesting deeper than 512 levels")));
  google.on("/token", CannedReply{400, R"({"error":)" + deep + R"(,"x":1})"});
  // When the error body is too deep to parse, the refusal falls back to token_exchange_failed
  // rather than a parser detail.
  EXPECT_EQ(connect(browser), std::unexpected(std::string("token_exchange_failed")));
  // An access token with a line break would add a header of Google's choosing.
  google.on("/token", CannedReply{200, R"({"access_token":"k\r\nX-Injected: 1","refresh_token":"rt"})"});
  reply_user("someone@example.com", std::nullopt);
  auto outcome = connect(browser);
  ASSERT_FALSE(outcome.has_value());
  // The CR/LF in the token makes building the Authorization header fail, so user-info is never
  // sent.
  EXPECT_EQ(outcome.error(), "Google hesap bilgisi alınamadı: error building request for url (" + google.base() +
                                 "/v1/userinfo): invalid value for header `Authorization`");
  EXPECT_TRUE(google.requests_to("/v1/userinfo").empty());
}

TEST_F(GoogleConnect, UnreachableTokenEndpoint) {
  StandInBrowser browser(BrowserMode::code);
  auto services = services_with(browser);
  // Nothing listens on loopback port 1, so the first request fails at sending, and the message
  // names the token URL.
  services.endpoints.oauth = "http://127.0.0.1:1";
  auto outcome = connect_google_drive_with_deadline(kId, kSecret, services, runtime, std::chrono::seconds(20));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Google erişim anahtarı alınamadı: error sending request for url "
                                          "(http://127.0.0.1:1/token): "))
      << outcome.error();
}

// The store is given a 600 ms answer limit. Opening a probe entry while the keyring still answers
// sets it up. Then PausedSecretService stops the keyring, so the final save times out with a
// message naming the 600 ms.
TEST_F(GoogleConnect, AKeyringThatDoesNotAnswerFailsTheSave) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
  StandInBrowser browser(BrowserMode::code);
  auto services = services_with(browser);
  // Set up while the keyring answers, then paused.
  services.credentials =
      std::make_shared<secrets::CredentialStore>(std::string(GOOGLE_CREDENTIAL_SERVICE), std::chrono::milliseconds(600));
  ASSERT_TRUE(services.credentials->open_entry("probe", "probe").has_value());
  google.on("/token", CannedReply{200, token_reply("rt")});
  reply_user(fresh_email("paused"), std::nullopt);
  PausedSecretService paused;
  if (!paused.paused()) GTEST_SKIP() << "needs the keyring of scripts/with-test-session";
  EXPECT_EQ(connect_google_drive_with_deadline(kId, kSecret, services, runtime, std::chrono::seconds(20)),
            std::unexpected(std::string(
                "Google bağlantısı Anahtar Zinciri'ne kaydedilemedi: the Secret Service did not answer within 600 ms")));
}

// The granted scopes are split at runs of whitespace, including tabs and U+00A0, keeping order and
// duplicates. With the scope field left out, connect still succeeds and scopes is empty.
TEST_F(GoogleConnect, ScopesSplitAtWhiteSpaceRuns) {
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
  StandInBrowser browser(BrowserMode::code);
  reply_user(fresh_email("scopes"), std::nullopt);
  const std::string drive(GOOGLE_DRIVE_READONLY_SCOPE);
  google.on("/token", CannedReply{200, token_reply("rt", " email\t\u00a0" + drive + "  email ")});
  EXPECT_EQ(connect(browser)->scopes, (std::vector<std::string>{"email", drive, "email"}));
  google.on("/token", CannedReply{200, token_reply("rt", "")});
  EXPECT_EQ(connect(browser)->scopes, std::vector<std::string>{});
}

// The photographer may leave the Drive box unticked on the consent page;
// Google then grants the sign-in scopes only, and Drive would refuse every
// request of the connection.
TEST_F(GoogleConnect, AGrantWithoutTheDriveScopeConnectsNothing) {
  // Each grant lacks the exact Drive read-only scope; the upper-case spelling is also refused.
  // When a keyring is present, the refusal must leave no entry under the address.
  const std::string refusal = "Google Drive izni verilmedi: " + std::string(GOOGLE_DRIVE_READONLY_SCOPE);
  for (std::string scope : {"openid https://www.googleapis.com/auth/userinfo.email",
                            "openid email https://www.googleapis.com/auth/drive.file",
                            "openid email https://www.googleapis.com/auth/drive.readonly.metadata",
                            "openid email HTTPS://WWW.GOOGLEAPIS.COM/AUTH/DRIVE.READONLY"}) {
    StandInBrowser browser(BrowserMode::code);
    const std::string email = fresh_email("nodrive");
    reply_user(email, std::nullopt);
    google.on("/token", CannedReply{200, token_reply("1//kept-nowhere", scope)});
    EXPECT_EQ(connect(browser), std::unexpected(refusal)) << scope;
    if (have_session_bus()) {
      auto entry = services_with(browser).credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), email);
      ASSERT_TRUE(entry.has_value()) << entry.error();
      EXPECT_FALSE(entry->get_secret().has_value()) << scope;
    }
  }
}

}  // namespace
}  // namespace mirvo::google
