#include "google/token_refresh.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/crypto.hpp"
#include "unit/google/google_stand_ins.hpp"

namespace mirvo::google {
namespace {

using namespace testing;

// The access token of a refresh, or its failure.
std::expected<std::string, std::string> access_token_of(std::expected<GoogleAccessToken, std::string> refreshed) {
  // Drops expires_at, so cases compare only the token text or the error.
  if (!refreshed) return std::unexpected(std::move(refreshed.error()));
  return std::move(refreshed->access_token);
}

class GoogleTokenRefresh : public ::testing::Test {
protected:
  void SetUp() override {
    // Skipped, not failed, without a session bus. Five random bytes give a ten-digit hex account
    // name, so no test sees an entry left by another test or run.
    if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
    services.endpoints = endpoints_of(google);
    email = "refresh." + crypto::hex_lower(crypto::random_bytes(5).value()) + "@example.com";
  }

  void store(const std::string& account, const std::string& token) {
    // ASSERT in a void helper ends only the helper, not the test that called it.
    ASSERT_TRUE(services.credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), account)->set_secret(token));
  }
  std::string stored(const std::string& account) {
    // An entry that is missing or cannot be read reads as "".
    return services.credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), account)->get_secret().value_or("");
  }

  StandInServer google;
  GoogleServices services{.credentials = make_google_credential_store()};
  // The space and '&' in the secret show the form encoding in the body: "sec+ret%26".
  GoogleOAuthConfig config{"7-x.apps.googleusercontent.com", "sec ret&"};
  std::string email;
};

TEST_F(GoogleTokenRefresh, TradesTheStoredTokenForAnAccessToken) {
  store(email, "1//stored+token");
  google.on("/token", CannedReply{200, R"({"access_token":"ya29.fresh","refresh_token":"1//new","scope":"email"})"});
  EXPECT_EQ(access_token_of(refresh_google_access_token(email, config, services)), "ya29.fresh");
  auto requests = google.requests_to("/token");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The fields are sent in this order; '/' and '+' of the stored token become %2F and %2B.
  EXPECT_EQ(requests[0].body,
            "client_id=7-x.apps.googleusercontent.com&client_secret=sec+ret%26&refresh_token=1%2F%2Fstored%2Btoken"
            "&grant_type=refresh_token");
  // A new refresh token in the reply does not replace the stored one.
  EXPECT_EQ(stored(email), "1//stored+token");
}

// The lifetime the reply gives is kept for the renewals of a long call; a
// reply without one, or with one that is no whole number, has none.
TEST_F(GoogleTokenRefresh, TheTokensLifetimeComesFromTheReply) {
  store(email, "rt");
  const struct {
    std::string body;
    bool lifetime;
  } cases[] = {
      {R"({"access_token":"a","expires_in":3599})", true},
      {R"({"access_token":"a"})", false},
      {R"({"access_token":"a","expires_in":"3599"})", false},
      {R"({"access_token":"a","expires_in":-5})", false},
  };
  for (const auto& c : cases) {
    google.on("/token", CannedReply{200, c.body});
    auto before = std::chrono::steady_clock::now();
    auto refreshed = refresh_google_access_token(email, config, services);
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
    EXPECT_EQ(refreshed->access_token, "a");
    // Only a non-negative JSON number sets a lifetime; a quoted number, a negative one or none
    // leaves expires_at empty.
    ASSERT_EQ(refreshed->expires_at.has_value(), c.lifetime) << c.body;
    if (c.lifetime) {
      // The expiry must fall between the start of the call and its end, each plus 3599 s.
      EXPECT_GE(*refreshed->expires_at, before + std::chrono::seconds(3599));
      EXPECT_LE(*refreshed->expires_at, std::chrono::steady_clock::now() + std::chrono::seconds(3599));
    }
  }
}

TEST_F(GoogleTokenRefresh, NeverConnectedAccountAsksGoogleNothing) {
  EXPECT_EQ(access_token_of(refresh_google_access_token(email, config, services)),
            std::unexpected(std::string("Google bağlantısı bulunamadı. Ayarlar'dan yeniden bağlanın.")));
  // The account text is used unchanged: a padded address is another account.
  store(email, "rt");
  // The padded account has no entry, so this call also fails before any request.
  EXPECT_FALSE(refresh_google_access_token(" " + email, config, services).has_value());
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(GoogleTokenRefresh, AnUnreadableEntryCountsAsNoConnection) {
  store(email, "rt");
  // A 600 ms limit on keyring calls, so a daemon that does not answer makes the call fail quickly.
  services.credentials =
      std::make_shared<secrets::CredentialStore>(std::string(GOOGLE_CREDENTIAL_SERVICE), std::chrono::milliseconds(600));
  // Opened while the daemon still answers, so the store is known to work before it is paused.
  ASSERT_TRUE(services.credentials->open_entry("probe", "probe").has_value());
  PausedSecretService paused;
  if (!paused.paused()) GTEST_SKIP() << "needs the keyring of scripts/with-test-session";
  // A keyring that does not answer gives the same error as a missing entry, and Google is not
  // asked.
  EXPECT_EQ(access_token_of(refresh_google_access_token(email, config, services)),
            std::unexpected(std::string("Google bağlantısı bulunamadı. Ayarlar'dan yeniden bağlanın.")));
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(GoogleTokenRefresh, RefusalsAndUnreadableReplies) {
  store(email, "rt");
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // error_description is preferred over error. An object without either, or an array, gives the
  // generic message. A body that is not JSON, or an error that is not a string, gives
  // "token_refresh_failed". On 200, the parser's message follows the read-error prefix.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       "Token has been expired or revoked."},
      {401, R"({"error":"unauthorized_client"})", "unauthorized_client"},
      {400, "{}", "Google oturumu yenilenemedi."},
      {400, R"([null,null])", "Google oturumu yenilenemedi."},
      {503, "<html>down</html>", "token_refresh_failed"},
      {400, R"({"error":5})", "token_refresh_failed"},
      {200, "", "Google erişim yanıtı okunamadı: "},
      {200, R"({"access_token":null})", "Google erişim yanıtı okunamadı: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    google.on("/token", CannedReply{c.status, c.body});
    auto outcome = refresh_google_access_token(email, config, services);
    ASSERT_FALSE(outcome.has_value()) << c.body;
    // An expected error ending in ": " is a prefix, and some detail must follow it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(outcome.error().starts_with(c.error) && outcome.error().size() > c.error.size()) << outcome.error();
    } else {
      EXPECT_EQ(outcome.error(), c.error) << c.body;
    }
  }
  // A declared length of 300 over a shorter body. On 200 the transport error is reported after the
  // read-error prefix; on 400 the result is "token_refresh_failed".
  google.on("/token", CannedReply{200, R"({"access_token":)", "application/json", 300});
  auto cut = refresh_google_access_token(email, config, services);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Google erişim yanıtı okunamadı: error sending request for url (")) << cut.error();
  google.on("/token", CannedReply{400, R"({"error":)", "application/json", 300});
  EXPECT_EQ(access_token_of(refresh_google_access_token(email, config, services)), std::unexpected(std::string("token_refresh_failed")));

  // A 200 array is read by position: its first element is the access token.
  google.on("/token", CannedReply{200, R"(["ya29.positional",null,null])"});
  EXPECT_EQ(access_token_of(refresh_google_access_token(email, config, services)), "ya29.positional");
}

TEST_F(GoogleTokenRefresh, StalledAndDeeplyNestedRepliesEndTheRefresh) {
  store(email, "rt");
  // 800 ms, so the silent and stalled replies below end in a timeout instead of waiting
  // indefinitely.
  services.request_timeout = std::chrono::milliseconds(800);
  // 60,000 levels, far beyond the parser's 512-level limit, so the read stops with a depth error.
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  const struct {
    CannedReply reply;
    std::string error;  // a start when it ends with ": "
  } cases[] = {
      {CannedReply{.silent = true}, "Google oturumu yenilenemedi: error sending request for url ("},
      {CannedReply{.status = 200, .body = "{", .declared_length = 50, .stall = true},
       "Google erişim yanıtı okunamadı: error sending request for url ("},
      {CannedReply{.status = 400, .body = "{", .declared_length = 50, .stall = true}, "token_refresh_failed"},
      {CannedReply{200, R"({"access_token":)" + deep + R"(,"x":1})"},
       "Google erişim yanıtı okunamadı: parse error at line 1, column 528: nesting deeper than 512 levels"},
      {CannedReply{401, R"({"error_description":)" + deep + R"(,"x":1})"}, "token_refresh_failed"},
  };
  for (const auto& c : cases) {
    google.on("/token", c.reply);
    auto outcome = refresh_google_access_token(email, config, services);
    ASSERT_FALSE(outcome.has_value()) << c.error;
    // An expected error ending in "(" is a prefix, and the error must also say "timed out".
    if (c.error.ends_with("(")) {
      EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
      EXPECT_NE(outcome.error().find("timed out"), std::string::npos) << outcome.error();
    } else {
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

TEST_F(GoogleTokenRefresh, UnreachableEndpointAndOverlappingRefreshes) {
  store(email, "rt");
  // Port 1 on loopback refuses the connection; the error names the endpoint with "/token"
  // appended.
  services.endpoints.oauth = "http://127.0.0.1:1";
  auto failed = refresh_google_access_token(email, config, services);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Google oturumu yenilenemedi: error sending request for url "
                                         "(http://127.0.0.1:1/token): "))
      << failed.error();

  services.endpoints = endpoints_of(google);
  google.on("/token", CannedReply{200, R"({"access_token":"ya29.both"})"});
  std::vector<std::future<std::expected<std::string, std::string>>> calls;
  // Four concurrent refreshes each get the token, and the stored refresh token stays "rt".
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async,
                               [&] { return access_token_of(refresh_google_access_token(email, config, services)); }));
  }
  for (auto& call : calls) EXPECT_EQ(call.get(), "ya29.both");
  EXPECT_EQ(stored(email), "rt");
}

}  // namespace
}  // namespace mirvo::google
