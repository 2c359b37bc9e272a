// The Google commands through the command-line bridge harness, as the page
// calls them: argument decoding, the command table, the run time and the
// reply text, against the stand-in endpoints and a stand-in browser program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/crypto.hpp"
#include "support/json.hpp"
#include "unit/google/google_stand_ins.hpp"
#include "unit/mirvo_call_harness.hpp"
#include "unit/temporary_folder.hpp"

namespace mirvo::google {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The bridge harness binary; tests are skipped when it has not been built.
const fs::path kHarness = test_support::mirvo_call_path();

class GoogleThroughBridge : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(kHarness)) GTEST_SKIP() << kHarness << " is not built";
    if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
    // Follows the sign-in address to the loopback redirect with a code and the state.
    browser = dir / "browser.sh";
    // The fake browser script takes the port out of the percent-encoded redirect_uri and the state
    // from the sign-in URL. It then runs curl in the background with the code "e2e/code" encoded
    // as e2e%2Fcode, so the script returns before the callback is served.
    std::ofstream(browser) << "#!/bin/sh\n"
                              "port=$(printf '%s' \"$1\" | sed -n 's/.*redirect_uri=http%3A%2F%2F127.0.0.1%3A\\([0-9]*\\)%2F.*/\\1/p')\n"
                              "state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
                              "curl -s -o /dev/null \"http://127.0.0.1:$port/oauth/callback?state=$state&code=e2e%2Fcode\" &\n";
    // owner_all includes execute permission, which the harness needs to run the script as the URL
    // opener.
    fs::permissions(browser, fs::perms::owner_all);
    // A random email gives each test its own keyring entry, so the "no connection" case cannot see
    // an earlier run's token.
    email = "bridge." + crypto::hex_lower(crypto::random_bytes(5).value()) + "@example.com";
  }

  // Runs one command; returns the harness's one output line, parsed.
  json::Json call(const std::string& name, const json::Json& arguments) {
    auto run = test_support::run_mirvo_call({"--google-accounts", google.base(), "--google-oauth", google.base(),
                                             "--google-userinfo", google.base(), "--google-drive", google.base(),
                                             "--open-url-with", browser.string()},
                                            name, json::dump(arguments));
    EXPECT_EQ(run.exit_status, 0) << run.output;
    auto parsed = json::parse_strict(run.output);
    EXPECT_TRUE(parsed.has_value()) << run.output;
    // An unparsable line yields an empty Json, so the expectations that follow fail instead of
    // throwing.
    return parsed.value_or(json::Json());
  }

  StandInServer google;
  mirvo::testing::TemporaryFolder folder{"mirvo-google-e2e"};
  fs::path dir = folder.path();
  fs::path browser;
  std::string email;
  const std::string id = "77-e2e.apps.googleusercontent.com";
};

TEST_F(GoogleThroughBridge, ConnectThenListFoldersAndPhotos) {
  // A single /token handler serves both grants, telling the code exchange apart from the refresh
  // by the grant_type in the form body.
  google.on("/token", [](const RecordedRequest& request) {
    bool exchange = request.body.find("grant_type=authorization_code") != std::string::npos;
    return CannedReply{200, exchange ? R"({"access_token":"at-1","refresh_token":"rt-e2e","scope":"openid email https://www.googleapis.com/auth/drive.readonly"})"
                                     : R"({"access_token":"at-2"})"};
  });
  google.on("/v1/userinfo", CannedReply{200, json::dump(json::Json{{"email", email}, {"name", "E2E"}})});
  google.on("/drive/v3/files", CannedReply{200, R"({"files":[{"id":"f","name":"Albüm","size":"5","parents":["root"]}]})"});

  auto connected = call("connect_google_drive", {{"clientId", id}, {"clientSecret", "s"}});
  EXPECT_EQ(json::dump(connected),
            R"({"ok":{"email":")" + email + R"(","displayName":"E2E","scopes":["openid","email","https://www.googleapis.com/auth/drive.readonly"]}})");
  // The first /token request is the code exchange; the code the callback decoded to "e2e/code" is
  // form-encoded again here.
  auto exchange = google.requests_to("/token").at(0);
  EXPECT_NE(exchange.body.find("&code=e2e%2Fcode&"), std::string::npos) << exchange.body;

  // The leading space in the email is expected not to stop the stored connection from being found.
  auto folders = call("list_google_drive_folders", {{"email", " " + email}, {"clientId", id}, {"clientSecret", "s"}, {"parentId", nullptr}});
  EXPECT_EQ(json::dump(folders), R"({"ok":[{"id":"f","name":"Albüm","modifiedTime":null,"parents":["root"]}]})");
  // The second /token request refreshes with the stored refresh token rt-e2e, and the Drive call
  // must carry the resulting at-2, not the at-1 from the exchange.
  auto refresh = google.requests_to("/token").at(1);
  EXPECT_EQ(refresh.body, "client_id=" + id + "&client_secret=s&refresh_token=rt-e2e&grant_type=refresh_token");
  EXPECT_EQ(google.requests_to("/drive/v3/files").at(0).header("Authorization"), "Bearer at-2");

  auto photos = call("list_google_drive_photos", {{"email", email}, {"clientId", id}, {"clientSecret", "s"}, {"folderId", "f"}});
  EXPECT_EQ(json::dump(photos),
            R"({"ok":[{"id":"f","name":"Albüm","mimeType":"image/jpeg","sizeBytes":5,"modifiedTime":null}]})");
}

// Each refusal comes back as {"error": text} with a zero exit status, because call checks the
// status for every command.
TEST_F(GoogleThroughBridge, RefusalsArriveAsTexts) {
  EXPECT_EQ(json::dump(call("list_google_drive_photos",
                            {{"email", email}, {"clientId", id}, {"clientSecret", "s"}, {"folderId", "a'b"}})),
            R"({"error":"Drive klasör kimliği geçersiz."})");
  // This fixture's random email was never connected, so the keyring has no refresh token for it.
  EXPECT_EQ(json::dump(call("list_google_drive_folders", {{"email", email}, {"clientId", id}, {"clientSecret", "s"}})),
            R"({"error":"Google bağlantısı bulunamadı. Ayarlar'dan yeniden bağlanın."})");
  auto wrong_type = call("list_google_drive_folders",
                         {{"email", email}, {"clientId", id}, {"clientSecret", "s"}, {"parentId", 5}});
  EXPECT_TRUE(wrong_type["error"].get<std::string>().starts_with(
      "invalid args `parentId` for command `list_google_drive_folders`: "))
      << json::dump(wrong_type);
  EXPECT_EQ(json::dump(call("connect_google_drive", {{"clientId", "x"}, {"clientSecret", "s"}})),
            R"({"error":"Google OAuth istemci kimliği yapılandırılmamış."})");
  EXPECT_TRUE(google.requests().empty());
}

}  // namespace
}  // namespace mirvo::google
