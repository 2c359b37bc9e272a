/*
 * Tests the Drive listing commands and their helpers. It covers reading decimal size text, the key
 * order of the photo and folder JSON writers, and listing folders and photos against a loopback
 * server after a refresh from the test keyring. It also checks the order of argument checks
 * relative to the refresh, and that a redirect from the token endpoint is not followed. Tests that
 * need a stored refresh token skip without a D-Bus session bus.
 */
#include "google/drive_commands.hpp"

#include <gtest/gtest.h>

#include "support/crypto.hpp"
#include "unit/loopback_http.hpp"
#include "unit/google/google_stand_ins.hpp"

namespace mirvo::google {
namespace {

using namespace testing;

// Passes the client id check, while "x" fails it.
const std::string kId = "9-web.apps.googleusercontent.com";

// Accepts an optional sign, leading zeros and the whole int64 range. Rejects overflow, fractions,
// exponents, blanks, empty text, lone or doubled signs, separators and non-ASCII digits.
TEST(GoogleDriveSizes, ReadsSignedDecimalTextOnly) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"12345", 12345},
      {"+7", 7},
      {"-1", -1},
      {"007", 7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"1.5", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"٣", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_size_bytes(text), value) << text;
}

// p1, with no mime type, is written as image/jpeg, while p3's empty one stays empty. Size "-1"
// becomes the number -1, "1.5" becomes null, and a missing time or parent list becomes null or [].
TEST(GoogleDriveRecords, PhotoAndFolderObjectsKeepTheirKeyOrder) {
  std::vector<GoogleDriveFile> files = {
      {"p1", "A \"1\".jpg", std::nullopt, "-1", std::nullopt, {"x"}},
      {"p2", "b.png", "image/png", "1.5", "2026-01-01T00:00:00Z", {}},
      {"p3", "c", "", std::nullopt, std::nullopt, {}},
  };
  EXPECT_EQ(json::dump(write_drive_photos(to_google_drive_photos(files))),
            R"([{"id":"p1","name":"A \"1\".jpg","mimeType":"image/jpeg","sizeBytes":-1,"modifiedTime":null},)"
            R"({"id":"p2","name":"b.png","mimeType":"image/png","sizeBytes":null,"modifiedTime":"2026-01-01T00:00:00Z"},)"
            R"({"id":"p3","name":"c","mimeType":"","sizeBytes":null,"modifiedTime":null}])");
  EXPECT_EQ(json::dump(write_drive_folders(to_google_drive_folders(files))),
            R"([{"id":"p1","name":"A \"1\".jpg","modifiedTime":null,"parents":["x"]},)"
            R"({"id":"p2","name":"b.png","modifiedTime":"2026-01-01T00:00:00Z","parents":[]},)"
            R"({"id":"p3","name":"c","modifiedTime":null,"parents":[]}])");
  EXPECT_EQ(json::dump(write_drive_photos({})), "[]");
}

class GoogleDriveCommands : public ::testing::Test {
protected:
  // Each test gets a random email, so keyring entries don't collide. The token route always
  // answers with the same access token.
  void SetUp() override {
    services.endpoints = endpoints_of(google);
    email = "drive." + crypto::hex_lower(crypto::random_bytes(5).value()) + "@example.com";
    google.on("/token", CannedReply{200, R"({"access_token":"ya29.drive"})"});
  }
  // GTEST_SKIP here only leaves this helper, so each caller checks IsSkipped itself before going
  // on.
  void connect_account() {
    if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
    ASSERT_TRUE(services.credentials->open_entry(std::string(GOOGLE_CREDENTIAL_SERVICE), email)->set_secret("rt"));
  }
  // Returns the Drive search expression, the `q` query parameter, of a recorded listing request.
  std::string search_of(const RecordedRequest& request) { return query_of("?" + request.query)["q"]; }

  StandInServer google;
  GoogleServices services{.credentials = make_google_credential_store()};
  std::string email;
};

// With no parent the search uses 'root', and a given parent is trimmed before use. Missing
// modifiedTime and parents come out as null and [].
TEST_F(GoogleDriveCommands, FoldersOfTheRootByDefault) {
  connect_account();
  if (IsSkipped()) return;
  google.on("/drive/v3/files", CannedReply{200, R"({"files":[{"id":"f1","name":"Düğün","parents":["root0"]},
                                                             {"id":"f2","name":"Nişan","modifiedTime":"t"}]})"});
  for (std::optional<std::string> parent : {std::optional<std::string>(), std::optional<std::string>(" \tF9 ")}) {
    auto folders = list_google_drive_folders(" " + email + "\n", kId, "s", parent, services);
    ASSERT_TRUE(folders.has_value()) << folders.error();
    EXPECT_EQ(json::dump(write_drive_folders(*folders)),
              R"([{"id":"f1","name":"Düğün","modifiedTime":null,"parents":["root0"]},)"
              R"({"id":"f2","name":"Nişan","modifiedTime":"t","parents":[]}])");
  }
  auto listings = google.requests_to("/drive/v3/files");
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(search_of(listings[0]), "'root' in parents and mimeType = 'application/vnd.google-apps.folder' and trashed = false");
  EXPECT_EQ(search_of(listings[1]), "'F9' in parents and mimeType = 'application/vnd.google-apps.folder' and trashed = false");
  EXPECT_EQ(query_of("?" + listings[0].query)["fields"], "nextPageToken,files(id,name,modifiedTime,parents)");
  EXPECT_EQ(listings[0].header("Authorization"), "Bearer ya29.drive");
}

// The first page carries nextPageToken and 1000 files, and the second, requested with pageToken,
// has 500 and no token. All 1500 must come back in order. The photo search allows only JPEG and
// PNG, and the folder id is trimmed.
TEST_F(GoogleDriveCommands, PhotosOfAFolderOverTwoPages) {
  connect_account();
  if (IsSkipped()) return;
  google.on("/drive/v3/files", [](const RecordedRequest& request) {
    json::Json page = json::Json::object();
    bool first = !query_of("?" + request.query).contains("pageToken");
    if (first) page["nextPageToken"] = "next";
    page["files"] = json::Json::array();
    for (int i = first ? 0 : 1000; i < (first ? 1000 : 1500); ++i) {
      page["files"].push_back({{"id", "p" + std::to_string(i)}, {"name", std::to_string(i) + ".jpg"}, {"size", "10"}});
    }
    return CannedReply{200, json::dump(page)};
  });
  auto photos = list_google_drive_photos(email, kId, "s", " folder-1 ", services);
  ASSERT_TRUE(photos.has_value()) << photos.error();
  ASSERT_EQ(photos->size(), 1500u);
  for (std::size_t i = 0; i < photos->size(); ++i) ASSERT_EQ((*photos)[i].id, "p" + std::to_string(i));
  EXPECT_EQ((*photos)[0].mime_type, "image/jpeg");
  EXPECT_EQ((*photos)[0].size_bytes, 10);
  auto listings = google.requests_to("/drive/v3/files");
  EXPECT_EQ(search_of(listings[0]),
            "'folder-1' in parents and trashed = false and (mimeType = 'image/jpeg' or mimeType = 'image/png')");
  EXPECT_EQ(query_of("?" + listings[0].query)["fields"], "nextPageToken,files(id,name,mimeType,size,modifiedTime)");
  google.on("/drive/v3/files", CannedReply{200, R"({"files":[]})"});
  // An empty listing gives an empty list, not an error.
  EXPECT_EQ(list_google_drive_photos(email, kId, "s", "empty", services)->size(), 0u);
}

// The photo command checks settings and its folder id before any request. The folder command
// checks settings, then refreshes, then checks the parent id. Both reject empty, blank and
// quote-containing ids, since ids go between single quotes in the search.
TEST_F(GoogleDriveCommands, OrderOfChecks) {
  const std::string settings = "Google OAuth istemci kimliği yapılandırılmamış.";
  const std::string no_connection = "Google bağlantısı bulunamadı. Ayarlar'dan yeniden bağlanın.";
  // Settings come first in both commands.
  EXPECT_EQ(list_google_drive_photos(email, "x", "s", "'", services), std::unexpected(settings));
  EXPECT_EQ(list_google_drive_folders(email, "x", "s", "'", services), std::unexpected(settings));
  // The photo command checks its folder id before any exchange with Google.
  for (std::string id : {"", "  ", "a'b"}) {
    EXPECT_EQ(list_google_drive_photos(email, kId, "s", id, services),
              std::unexpected(std::string("Drive klasör kimliği geçersiz.")));
  }
  EXPECT_TRUE(google.requests().empty());
  if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus with an unlocked keyring; run inside scripts/with-test-session";
  // The folder command refreshes first: an unknown account answers the refresh text.
  EXPECT_EQ(list_google_drive_folders(email, kId, "s", "'", services), std::unexpected(no_connection));
  connect_account();
  if (IsSkipped()) return;
  for (std::string id : {"", " \t", "x'y"}) {
    EXPECT_EQ(list_google_drive_folders(email, kId, "s", id, services),
              std::unexpected(std::string("Drive üst klasör kimliği geçersiz.")));
  }
  // Three refreshes, one per parent-id case after connecting. The unknown account sent none, and
  // no id reached a listing.
  EXPECT_EQ(google.requests_to("/token").size(), 3u);
  EXPECT_TRUE(google.requests_to("/drive/v3/files").empty());
  // Listing failures pass through unchanged.
  google.on("/drive/v3/files", CannedReply{404, "{}"});
  auto refused = list_google_drive_photos(email, kId, "s", "f", services);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Google Drive listesi alınamadı: HTTP status client error (404 Not Found)"));
}

// The token request carries the client secret and the refresh token: a
// redirect from the token endpoint is not followed, so they go nowhere else.
TEST_F(GoogleDriveCommands, ARedirectFromTheTokenEndpointIsNotFollowed) {
  connect_account();
  if (IsSkipped()) return;
  mirvo::testing::LoopbackServer elsewhere([](const auto&) {
    return mirvo::testing::Reply{.status = 200, .body = R"({"access_token":"ya29.elsewhere"})"};
  }, "127.0.0.2");
  mirvo::testing::LoopbackServer token_endpoint([&](const auto&) {
    return mirvo::testing::Reply{.status = 307, .headers = {{"Location", elsewhere.base_url() + "/token"}}};
  });
  services.endpoints.oauth = token_endpoint.base_url();
  google.on("/drive/v3/files", CannedReply{200, R"({"files":[]})"});
  auto folders = list_google_drive_folders(email, kId, "s", std::nullopt, services);
  EXPECT_EQ(folders, std::unexpected(std::string("token_refresh_failed")));
  EXPECT_EQ(token_endpoint.requests().size(), 1u);
  for (const auto& r : elsewhere.requests()) ADD_FAILURE() << "sent elsewhere: " << r.method << " " << r.target << " " << r.body;
  EXPECT_TRUE(google.requests_to("/drive/v3/files").empty());
}

}  // namespace
}  // namespace mirvo::google
