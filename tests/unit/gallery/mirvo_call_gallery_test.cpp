// prepare_gallery_cache through the command-line bridge harness, as the page
// calls it: argument decoding, the command table, the run time and the reply.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "google/google_services.hpp"
#include "support/json.hpp"
#include "unit/gallery/gallery_stand_in.hpp"
#include "unit/gallery/image_support.hpp"
#include "unit/mirvo_call_harness.hpp"
#include "unit/temporary_folder.hpp"

namespace mirvo::gallery {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The harness binary; every test here is skipped when it has not been built.
const fs::path HARNESS = test_support::mirvo_call_path();

class GalleryThroughBridge : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(HARNESS)) GTEST_SKIP() << HARNESS << " is not built";
  }

  // The harness's one output line, parsed.
  json::Json call(const json::Json& arguments) {
    auto run = test_support::run_mirvo_call(
        // Storage that refuses every connection is retried: with short waits.
        {"--google-oauth", stand_in.base_url(), "--google-drive", stand_in.base_url(), "--gallery-retry-ms", "10"},
        "prepare_gallery_cache",
        json::dump(arguments));
    // The harness exits 0 even for refusals: an error arrives as an object with an "error" key.
    EXPECT_EQ(run.exit_status, 0) << run.output;
    auto parsed = json::parse_strict(run.output);
    EXPECT_TRUE(parsed.has_value()) << run.output;
    // An unparsable output gives an empty Json, so the caller's comparisons fail instead of
    // throwing.
    return parsed.value_or(json::Json());
  }

  // supabaseUrl points at a port with nothing listening, so every storage upload is refused;
  // photos mixes the two-element list form and the object form.
  static json::Json arguments(const std::string& email) {
    return json::Json{{"email", email},
                      {"clientId", "1234-abc.apps.googleusercontent.com"},
                      {"clientSecret", "secret"},
                      {"supabaseUrl", "https://127.0.0.1:" + std::to_string(closed_loopback_port())},
                      {"supabasePublishableKey", "publishable"},
                      {"supabaseAccessToken", "session"},
                      {"cachePrefix", std::string(64, 'c')},
                      {"photos", json::Json::array({json::Json::array({"b", "image/png"}),
                                                    json::Json{{"id", "a"}, {"mimeType", "image/tiff"}}})}};
  }

  GalleryStandIn stand_in;
  mirvo::testing::TemporaryFolder folder{"mirvo-gallery-bridge"};
  fs::path dir = folder.path();
};

// Each case breaks one part of valid arguments and expects the exact error text; the first drops
// both email and photos and expects the email error, so email is checked before photos.
TEST_F(GalleryThroughBridge, ArgumentRefusals) {
  struct Case {
    const char* name;
    std::function<void(json::Json&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"email read first", [](json::Json& a) { a.erase("email"); a.erase("photos"); },
       "invalid args `email` for command `prepare_gallery_cache`: command prepare_gallery_cache missing required key email"},
      {"a one-element pair", [](json::Json& a) { a["photos"].push_back(json::Json::array({"c"})); },
       "invalid args `photos` for command `prepare_gallery_cache`: invalid length 1, expected struct GalleryCachePhoto with 2 elements"},
      {"photos not a list", [](json::Json& a) { a["photos"] = 5; },
       "invalid args `photos` for command `prepare_gallery_cache`: invalid type: integer `5`, expected a sequence"},
      {"empty list", [](json::Json& a) { a["photos"] = json::Json::array(); }, "Cache hazırlanacak fotoğraf bulunamadı."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = arguments("nobody@example.com");
    c.change(args);
    EXPECT_EQ(call(args), (json::Json{{"error", c.error}}));
  }
  EXPECT_TRUE(stand_in.requests().empty());
}

TEST_F(GalleryThroughBridge, EveryPhotoFailingIsStillAReply) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (std::getenv("MIRVO_TEST_SESSION") == nullptr || bus == nullptr || *bus == '\0') {
    GTEST_SKIP() << "needs the keyring of scripts/with-test-session";
  }
  // The process id keeps concurrent runs from sharing one keyring entry.
  std::string email = "gallery.bridge." + std::to_string(::getpid()) + "@example.com";
  google::GoogleServices services{.credentials = google::make_google_credential_store()};
  auto entry = services.credentials->open_entry(std::string(google::GOOGLE_CREDENTIAL_SERVICE), email);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  ASSERT_TRUE(entry->set_secret("stored").has_value());
  stand_in.answer("POST /token", Reply{.status = 200,
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = R"({"access_token":"drive-token","expires_in":3599})"});
  stand_in.put_drive_file("b", fixture("flat_1000x500.png"));

  // The padded address must still find the credential stored under the bare one.
  auto reply = call(arguments(" " + email + " "));
  ASSERT_TRUE(reply.contains("ok")) << json::dump(reply);
  const auto& result = reply["ok"];
  EXPECT_EQ(json::dump(result["cached"]), "[]");
  ASSERT_EQ(result["failed"].size(), 2u);
  // Failures follow the order of photos: "a" is refused for its TIFF type before any download,
  // while "b" is downloaded and then fails at the refused storage upload.
  EXPECT_EQ(json::dump(result["failed"][0]),
            R"({"id":"a","reason":"Orijinal indirme için yalnızca JPG ve PNG desteklenir."})");
  EXPECT_EQ(result["failed"][1]["id"], "b");
  EXPECT_TRUE(result["failed"][1]["reason"].get<std::string>().starts_with("Geçici orijinal dosya yüklenemedi: "))
      << json::dump(result);
}

}  // namespace
}  // namespace mirvo::gallery
