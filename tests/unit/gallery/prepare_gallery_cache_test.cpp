/*
 * Tests the gallery cache command end to end and in its parts. It covers reading photo entries
 * from JSON, writing the result JSON, and the order of input checks, which must all run before any
 * request. It covers the token refresh and its renewals against a loopback token endpoint, and the
 * per-photo work against loopback servers: existence checks, Drive download, rendering and Storage
 * uploads. The command fixture goes through the keyring refresh. The photos fixture skips it by
 * passing a fixed shared token straight to cache_gallery_photos. The results show both lists
 * sorted by id bytes, retries only for passing faults, and at most four jobs at a time.
 */
#include "gallery/prepare_gallery_cache.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "gallery/gallery_cache_jobs.hpp"
#include "google/google_services.hpp"
#include "unit/child_process.hpp"
#include "unit/gallery/gallery_stand_in.hpp"
#include "unit/gallery/image_support.hpp"

namespace mirvo::gallery {
namespace {

using namespace testing;

// 64 lowercase hex characters, the form the prefix check accepts; the check cases change its
// length or one character to fail it.
const std::string PREFIX = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The retries of the command with waits that tests can afford (a
// Retry-After is still waited for).
const GalleryCacheLimits QUICK_RETRIES{
    .request_timeout = std::chrono::seconds(20),
    .retry = {.first_delay = std::chrono::milliseconds(10), .max_delay = std::chrono::milliseconds(20),
              .outage_limit = std::chrono::seconds(1)}};

// Each case is parsed strictly first, so any rejection comes from the photo reader alone; a null
// id marks a case that must be rejected with a message containing detail.
TEST(GalleryCachePhotoReader, ObjectAndPairForms) {
  struct Case {
    const char* json;
    const char* id;      // nullptr: rejected
    const char* mime;
    const char* detail;  // part of the rejection
  };
  // Together the cases show the rules. Extra keys are ignored. Arrays need exactly two elements.
  // `id` is reported missing before `mimeType`. Any non-string, null, bare number or bare string
  // is a type error. Empty strings are accepted, so only shape and type are checked.
  const Case cases[] = {
      {R"({"id":"abc","mimeType":"image/png","extra":1})", "abc", "image/png", nullptr},
      {R"(["abc","image/png"])", "abc", "image/png", nullptr},
      {R"({"id":"","mimeType":""})", "", "", nullptr},
      {R"(["abc"])", nullptr, nullptr, "invalid length 1"},
      {R"(["abc","image/png","x"])", nullptr, nullptr, "invalid length 3"},
      {R"({"id":"abc"})", nullptr, nullptr, "missing field `mimeType`"},
      {R"({})", nullptr, nullptr, "missing field `id`"},
      {R"({"id":5,"mimeType":"image/png"})", nullptr, nullptr, "invalid type: integer `5`"},
      {R"(["abc",null])", nullptr, nullptr, "invalid type: null"},
      {R"(7)", nullptr, nullptr, "invalid type: integer `7`"},
      {R"("abc")", nullptr, nullptr, "invalid type: string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = json::parse_strict(c.json);
    // A parse failure here would be a broken case, not a reader result, so it stops the loop.
    ASSERT_TRUE(value.has_value());
    auto photo = read_gallery_cache_photo(*value);
    if (c.id != nullptr) {
      ASSERT_TRUE(photo.has_value()) << photo.error();
      EXPECT_EQ(photo->id, c.id);
      EXPECT_EQ(photo->mime_type, c.mime);
    } else {
      ASSERT_FALSE(photo.has_value());
      // Only a substring of the message is required, so the rest of its wording may change freely.
      EXPECT_NE(photo.error().find(c.detail), std::string::npos) << photo.error();
    }
  }
}

// One malformed element in the middle fails the whole list. The error is exactly that element's
// message, with no index or partial list added.
TEST(GalleryCachePhotoReader, OneBadElementRejectsTheWholeList) {
  auto value = json::parse_strict(R"([["a","image/png"],{"id":"b"},["c","image/jpeg"]])");
  ASSERT_TRUE(value.has_value());
  auto photos = json::read_list<GalleryCachePhoto>(*value, read_gallery_cache_photo);
  ASSERT_FALSE(photos.has_value());
  EXPECT_EQ(photos.error(), "missing field `mimeType`");
}

// Keys come out compact and in a fixed order: cached before failed, and id, previewPath,
// originalPath, byteCount in each entry. `unreachable` is written only when true, as entry b lacks
// it and c has it.
TEST(GalleryCacheResultWriter, CompactWithKeysInOrder) {
  // The byte count is the largest unsigned 64-bit value, which must be printed in full as an
  // integer.
  GalleryCacheResult result{
      .cached = {{"a", "p/previews/a.jpg", "p/originals/a.png", 18446744073709551615ull}},
      .failed = {{"b", "Drive dosya kimliği geçersiz."}, {"c", "Geçici önizleme yüklenemedi: x", true}},
  };
  EXPECT_EQ(json::dump(write_gallery_cache_result(result)),
            R"({"cached":[{"id":"a","previewPath":"p/previews/a.jpg","originalPath":"p/originals/a.png",)"
            R"("byteCount":18446744073709551615}],"failed":[{"id":"b","reason":"Drive dosya kimliği geçersiz."},)"
            R"({"id":"c","reason":"Geçici önizleme yüklenemedi: x","unreachable":true}]})");
  // An empty result still writes both keys with empty arrays.
  EXPECT_EQ(json::dump(write_gallery_cache_result({})), R"({"cached":[],"failed":[]})");
}

// Arguments that pass every check. The email, client id and secret carry surrounding blanks, so
// each test also shows that the command trims them.
PrepareGalleryCacheArgs good_args() {
  return PrepareGalleryCacheArgs{
      .email = " photographer@example.com ",
      .client_id = " 1234-abc.apps.googleusercontent.com ",
      .client_secret = " secret ",
      .supabase_url = "https://project.example.co",
      .supabase_publishable_key = "publishable",
      .supabase_access_token = "session",
      .cache_prefix = PREFIX,
      .photos = {{"p", "image/png"}},
  };
}

// Keeps list order, so comparisons check order as well as membership.
template <typename T>
std::vector<std::string> ids(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

// Each case changes good_args, and the call must fail. A broken check must give its own text. When
// all checks pass, the failure must come from the later refresh, which cannot succeed without
// credentials.
TEST(PrepareGalleryCache, InputChecksInOrderBeforeAnyRequest) {
  // Google stand-in: no check failure may reach it.
  LoopbackServer google([](const ReceivedRequest&) { return Reply{.status = 500}; });
  google::GoogleServices services;
  services.endpoints.oauth = services.endpoints.drive = google.base_url();
  services.credentials = nullptr;  // the refresh fails at once, after every check
  // A single worker thread is enough, since no case gets past the checks to real work.
  runtime::Runtime runtime(1);

  const std::string bad_storage = "Supabase Storage bağlantısı geçersiz.";
  const std::string no_session = "Supabase oturumu bulunamadı.";
  const std::string bad_prefix = "Galeri cache anahtarı geçersiz.";
  const std::string no_photos = "Cache hazırlanacak fotoğraf bulunamadı.";
  const std::string bad_client = "Google OAuth istemci kimliği yapılandırılmamış.";
  const std::string bad_secret = "Google OAuth masaüstü istemci anahtarı yapılandırılmamış.";
  using Change = std::function<void(PrepareGalleryCacheArgs&)>;
  struct Case {
    const char* name;
    Change change;
    std::string text;  // empty: every check passes (the refresh decides)
  };
  const Case cases[] = {
      {"client id first of all",
       [](auto& a) { a.client_id = "x"; a.client_secret = ""; a.supabase_url = "http://x"; a.photos.clear(); },
       bad_client},
      {"client secret", [](auto& a) { a.client_secret = " \t"; a.photos.clear(); }, bad_secret},
      {"http address", [](auto& a) { a.supabase_url = "http://project.example.co"; }, bad_storage},
      {"capital HTTPS", [](auto& a) { a.supabase_url = "HTTPS://project.example.co"; }, bad_storage},
      {"blank before https", [](auto& a) { a.supabase_url = " https://project.example.co"; }, bad_storage},
      {"short address", [](auto& a) { a.supabase_url = "https:/"; }, bad_storage},
      {"https:// alone", [](auto& a) { a.supabase_url = "https://"; }, ""},
      {"blank key", [](auto& a) { a.supabase_publishable_key = " \u3000 "; }, bad_storage},
      {"blank key before blank session",
       [](auto& a) { a.supabase_publishable_key = " "; a.supabase_access_token = ""; }, bad_storage},
      {"blank session", [](auto& a) { a.supabase_access_token = "\n "; }, no_session},
      {"key and session with blanks", [](auto& a) { a.supabase_publishable_key = " k "; a.supabase_access_token = " t "; }, ""},
      {"63 digits", [](auto& a) { a.cache_prefix.pop_back(); }, bad_prefix},
      {"65 digits", [](auto& a) { a.cache_prefix += "0"; }, bad_prefix},
      {"a letter g", [](auto& a) { a.cache_prefix[10] = 'g'; }, bad_prefix},
      {"upper case digits", [](auto& a) { a.cache_prefix = std::string(64, 'F'); }, ""},
      {"no photos", [](auto& a) { a.photos.clear(); }, no_photos},
      {"prefix before photos", [](auto& a) { a.photos.clear(); a.cache_prefix = ""; }, bad_prefix},
  };
  // Lets the passing cases prove that the error came from a later stage, not from a check.
  const std::set<std::string> check_texts = {bad_storage, no_session, bad_prefix, no_photos, bad_client, bad_secret};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = good_args();
    c.change(args);
    auto result = prepare_gallery_cache(args, services, runtime);
    ASSERT_FALSE(result.has_value());  // the refresh cannot succeed here
    if (!c.text.empty()) {
      EXPECT_EQ(result.error(), c.text);
    } else {
      EXPECT_FALSE(check_texts.contains(result.error())) << result.error();
    }
  }
  // Any request the server saw means a check let something through to Google.
  for (const auto& r : google.requests()) ADD_FAILURE() << "request to Google: " << r.method << " " << r.target;
}

// The whole command: the token refresh reads the throwaway keyring of the
// test session and asks the loopback token endpoint.
class PrepareGalleryCacheCommand : public ::testing::Test {
protected:
  // The credential store writes to a real keyring, so the fixture runs only inside the test
  // session with a non-empty D-Bus address.
  void SetUp() override {
    // Only the throwaway keyring of scripts/with-test-session is written.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (std::getenv("MIRVO_TEST_SESSION") == nullptr || bus == nullptr || *bus == '\0') {
      GTEST_SKIP() << "needs the keyring of scripts/with-test-session";
    }
    services.endpoints.oauth = services.endpoints.drive = stand_in.base_url();
    // The pid and a per-process counter make each test's keyring entry distinct from other tests
    // and other runs.
    email = "gallery." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "@example.com";
  }
  // Stores the refresh token under the Google credential service for this email, where the
  // command's refresh looks it up.
  void connect_account(const std::string& refresh_token) {
    auto entry = services.credentials->open_entry(std::string(google::GOOGLE_CREDENTIAL_SERVICE), email);
    ASSERT_TRUE(entry.has_value()) << entry.error();
    ASSERT_TRUE(entry->set_secret(refresh_token).has_value());
  }
  PrepareGalleryCacheArgs args_with(std::vector<GalleryCachePhoto> photos) {
    auto args = good_args();
    args.email = "  " + email + "\t";  // trimmed before the refresh
    // Storage that cannot be reached over HTTPS: each existence test fails
    // (absent), so every photo is downloaded, rendered, then its upload fails.
    args.supabase_url = "https://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/";
    args.photos = std::move(photos);
    return args;
  }
  // Filters the recorded requests by target prefix, for example "/token" or "/drive/".
  std::vector<ReceivedRequest> requests_to(std::string_view prefix) const {
    std::vector<ReceivedRequest> out;
    for (const auto& r : stand_in.requests()) {
      if (r.target.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

  // Shared by all fixture instances in the process, so each test gets its own email.
  static inline int counter = 0;
  GalleryStandIn stand_in;
  google::GoogleServices services{.credentials = google::make_google_credential_store()};
  runtime::Runtime runtime{2};
  std::string email;
};

// The token endpoint answers once with the fresh token, and Drive serves two files. The gif photo
// fails before any download. The other two download on the fresh token and then fail at the
// unreachable upload.
TEST_F(PrepareGalleryCacheCommand, OneRefreshThenEveryPhotoOnTheFreshToken) {
  connect_account("stored-refresh-token");
  stand_in.drive_token = "ya29.fresh";
  stand_in.answer("POST /token", Reply{.status = 200,
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = R"({"access_token":"ya29.fresh","expires_in":3599,"token_type":"Bearer"})"});
  stand_in.put_drive_file("p1", fixture("flat_1000x500.png"));
  stand_in.put_drive_file("p2", fixture("grey_300x200.jpg"));
  auto result = prepare_gallery_cache(args_with({{"p2", "image/jpeg"}, {"gif", "image/gif"}, {"p1", "image/png"}}),
                                      services, runtime, QUICK_RETRIES);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->cached.empty());
  // The input order was p2, gif, p1; failures come back sorted by id bytes, not in input order.
  ASSERT_EQ(ids(result->failed), (std::vector<std::string>{"gif", "p1", "p2"}));
  EXPECT_EQ(result->failed[0].reason, "Orijinal indirme için yalnızca JPG ve PNG desteklenir.");
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(result->failed[i].reason.starts_with("Geçici orijinal dosya yüklenemedi: error sending request for url (https://127.0.0.1:"))
        << result->failed[i].reason;
  }
  auto token_requests = requests_to("/token");
  ASSERT_EQ(token_requests.size(), 1u);
  const std::string& form = token_requests[0].body;
  // The trailing `&` shows the client id was trimmed and sent as its own form field.
  EXPECT_NE(form.find("client_id=1234-abc.apps.googleusercontent.com&"), std::string::npos) << form;
  EXPECT_NE(form.find("refresh_token=stored-refresh-token"), std::string::npos) << form;
  auto downloads = requests_to("/drive/v3/files/");
  // Two downloads, not three: the gif was rejected before reaching Drive, and one refresh served
  // both downloads.
  ASSERT_EQ(downloads.size(), 2u);
  for (const auto& d : downloads) EXPECT_EQ(d.header("Authorization"), "Bearer ya29.fresh");
}

// Without a stored refresh token the call fails on the keyring lookup and sends nothing at all.
TEST_F(PrepareGalleryCacheCommand, RefreshFailuresEndTheCallBeforeAnyPhoto) {
  // Never connected: nothing is asked of Google.
  auto never = prepare_gallery_cache(args_with({{"p1", "image/png"}}), services, runtime);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error(), "Google bağlantısı bulunamadı. Ayarlar'dan yeniden bağlanın.");
  EXPECT_TRUE(stand_in.requests().empty());

  // Google refuses the stored token: its own description is the answer.
  connect_account("revoked");
  // For a 400 from the token endpoint, the call's error is exactly the body's error_description,
  // and no Drive request follows.
  stand_in.answer("POST /token", Reply{.status = 400,
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"});
  auto refused = prepare_gallery_cache(args_with({{"p1", "image/png"}}), services, runtime);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Token has been expired or revoked.");
  EXPECT_TRUE(requests_to("/drive/").empty());
}

// Google tokens that live one second, Drive refusing any older one, and
// downloads slow enough that the call outlives many tokens: every download
// carries a live token, and the renewals never overlap.
TEST_F(PrepareGalleryCacheCommand, ShortLivedGoogleTokensAreRenewedForTheWholeCall) {
  // in_flight counts token requests running at once. The 50 ms sleep widens the window for an
  // overlap. Each token is numbered by the issue count so it is unique, and `issued` records when
  // it was issued.
  connect_account("stored-refresh-token");
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::map<std::string, Clock::time_point> issued;
  int in_flight = 0, most_in_flight = 0;
  stand_in.on_token([&](const ReceivedRequest&) {
    {
      std::lock_guard lock(mutex);
      most_in_flight = std::max(most_in_flight, ++in_flight);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    --in_flight;
    std::string token = "ya29.t" + std::to_string(issued.size());
    issued[token] = Clock::now();
    return Reply{.status = 200,
                 .headers = {{"Content-Type", "application/json"}},
                 .body = R"({"access_token":")" + token + R"(","expires_in":1,"token_type":"Bearer"})"};
  });
  // Drive takes a token only if it was issued and is under one second old, so a download with a
  // stale token fails.
  stand_in.accept_drive_tokens([&](const std::string& token) {
    std::lock_guard lock(mutex);
    auto it = issued.find(token);
    return it != issued.end() && Clock::now() - it->second < std::chrono::seconds(1);
  });
  // 32 downloads of 300 ms, run at most four at a time, take at least 8 × 300 ms = 2.4 s, so
  // tokens that live one second must be renewed several times.
  stand_in.on_download([](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  stand_in.put_default_drive_file(fixture("flat_1000x500.png"));
  std::vector<GalleryCachePhoto> photos;
  for (int i = 0; i < 32; ++i) photos.push_back({"p" + std::to_string(i), "image/png"});
  // Storage takes no upload (the session token is no header value), and
  // the outage clock of its failed existence tests outlasts the call.
  auto args = args_with(photos);
  // The line break keeps this value from being a valid header value, so every upload fails without
  // reaching Storage.
  args.supabase_access_token = "session\r\nX-Forged: 1";
  GalleryCacheLimits limits = QUICK_RETRIES;
  limits.retry.outage_limit = std::chrono::seconds(60);
  auto result = prepare_gallery_cache(args, services, runtime, limits);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->failed.size(), 32u);  // each fails at its upload
  for (const auto& failure : result->failed) {
    EXPECT_TRUE(failure.reason.starts_with("Geçici orijinal dosya yüklenemedi: ")) << failure.reason;
  }
  std::lock_guard lock(mutex);
  // More than two tokens shows that renewal happened. Fewer than sixteen shows that the downloads
  // did not each refresh on their own.
  EXPECT_GT(issued.size(), 2u);
  EXPECT_LT(issued.size(), 16u);
  // One means no two renewals ran at the same time.
  EXPECT_EQ(most_in_flight, 1);
}

// The part after the token refresh, against the loopback stand-ins.
class GalleryCachePhotos : public ::testing::Test {
protected:
  GalleryCacheResult run(std::vector<GalleryCachePhoto> photos) { return run(std::move(photos), runtime); }
  // Runs only the per-photo stage. Storage and Drive both point at the loopback server, and the
  // client uses the quick retries. The shared token starts as the server's Drive token, and its
  // renewal returns that same token, so no token endpoint is needed.
  GalleryCacheResult run(std::vector<GalleryCachePhoto> photos, runtime::Runtime& on) {
    auto args = good_args();
    args.supabase_url = stand_in.base_url() + "/";
    args.photos = std::move(photos);
    google::GoogleServices services{.credentials = google::make_google_credential_store()};
    services.endpoints.drive = stand_in.base_url();
    auto client = gallery_cache_client(QUICK_RETRIES);
    const std::string token = stand_in.drive_token;
    auto shared_token = std::make_shared<google::SharedAccessToken>(
        google::GoogleAccessToken{token, std::nullopt},
        [token] { return std::expected<google::GoogleAccessToken, std::string>(google::GoogleAccessToken{token, std::nullopt}); });
    return cache_gallery_photos(args, shared_token, std::make_shared<const http::Client>(std::move(*client)), services,
                                on, QUICK_RETRIES);
  }
  // With both objects present, the existence checks find them and the photo counts as cached with
  // no download or upload.
  void put_both(const std::string& id) {
    stand_in.put_object(PREFIX + "/previews/" + id + ".jpg");
    stand_in.put_object(PREFIX + "/originals/" + id + ".png");
  }

  runtime::Runtime runtime{2};
  GalleryStandIn stand_in;
};

// Byte order puts "B" before the lower-case ids, and "a" before "ab" before "b". The failing run
// checks that the failed list follows the same order.
TEST_F(GalleryCachePhotos, BothListsSortedByIdBytes) {
  const std::vector<std::string> order = {"B", "a", "ab", "b"};
  for (const auto& id : {"b", "B", "a", "ab"}) put_both(id);
  auto cached = run({{"b", "image/png"}, {"B", "image/png"}, {"a", "image/png"}, {"ab", "image/png"}});
  EXPECT_EQ(ids(cached.cached), order);
  EXPECT_TRUE(cached.failed.empty());

  // Every photo failing is still a reply, with an empty `cached`.
  auto failed = run({{"b", "image/gif"}, {"B", "image/gif"}, {"a", "image/gif"}, {"ab", "image/gif"}});
  EXPECT_TRUE(failed.cached.empty());
  EXPECT_EQ(ids(failed.failed), order);
}

// A refusal as the storage server renders it: HTTP 400 (500 for its code
// 500), the real code a string in the body.
Reply storage_refusal(const std::string& code, const std::string& name, const std::string& error,
                      const std::string& message) {
  json::Json body = json::Json::object();
  body["statusCode"] = code;
  body["code"] = name;
  body["error"] = error;
  body["message"] = message;
  return Reply{.status = code == "500" ? 500 : 400,
               .headers = {{"Content-Type", "application/json; charset=utf-8"}},
               .body = json::dump(body)};
}

// Faults that pass: each photo meets one on its first attempt of one
// request, and every photo is cached all the same.
TEST_F(GalleryCachePhotos, PassingFaultsAreRetried) {
  const std::string drive = "GET /drive/v3/files/";
  const std::string upload = "POST " + std::string(UPLOAD_PREFIX) + PREFIX;
  auto rate_limited = [](const char* reason) {
    return Reply{.status = 403,
                 .headers = {{"Content-Type", "application/json"}},
                 .body = std::string(R"({"error":{"errors":[{"domain":"usageLimits","reason":")") + reason +
                         R"(","message":"Rate Limit Exceeded"}],"code":403,"message":"Rate Limit Exceeded"}})"};
  };
  const struct {
    std::string id;
    std::string request;  // of the photo's own, the first one fails
    Reply fault;
  } cases[] = {
      {"d429", drive + "d429?alt=media", Reply{.status = 429, .headers = {{"Retry-After", "1"}}}},
      {"d403a", drive + "d403a?alt=media", rate_limited("rateLimitExceeded")},
      {"d403b", drive + "d403b?alt=media", rate_limited("userRateLimitExceeded")},
      {"d500", drive + "d500?alt=media", Reply{.status = 500}},
      {"d502", drive + "d502?alt=media", Reply{.status = 502}},
      {"d503", drive + "d503?alt=media", Reply{.status = 503}},
      {"d504", drive + "d504?alt=media", Reply{.status = 504}},
      {"dreset", drive + "dreset?alt=media", Reply{.mode = Reply::Mode::reset_connection}},
      {"dclosed", drive + "dclosed?alt=media", Reply{.mode = Reply::Mode::close_without_reply}},
      {"u429", upload + "/originals/u429.png", Reply{.status = 429}},
      {"u500", upload + "/previews/u500.jpg", Reply{.status = 500}},
      {"u502", upload + "/originals/u502.png", Reply{.status = 502}},
      {"u503", upload + "/originals/u503.png", Reply{.status = 503, .headers = {{"Retry-After", "0"}}}},
      {"u504", upload + "/previews/u504.jpg", Reply{.status = 504}},
      {"ureset", upload + "/originals/ureset.png", Reply{.mode = Reply::Mode::reset_connection}},
      // Storage's own: a statement time-out, lock time-outs and throttling, its internal error.
      {"u544", upload + "/originals/u544.png", Reply{.status = 544}},
      {"u503body", upload + "/originals/u503body.png", storage_refusal("503", "SlowDown", "SlowDown", "Please reduce your request rate.")},
      {"u423body", upload + "/previews/u423body.jpg", storage_refusal("423", "ResourceLocked", "ResourceLocked", "The resource is locked")},
      {"u500body", upload + "/previews/u500body.jpg", storage_refusal("500", "InternalError", "internal", "Internal Server Error")},
  };
  std::vector<GalleryCachePhoto> photos;
  for (const auto& c : cases) {
    // answer_once serves the fault on the first matching request only; later ones get the normal
    // answer.
    stand_in.answer_once(c.request, c.fault);
    photos.push_back({c.id, "image/png"});
  }
  // Drive serves this image for any id, so every photo has something to download.
  stand_in.put_default_drive_file(fixture("flat_1000x500.png"));
  auto result = run(photos);
  for (const auto& failure : result.failed) ADD_FAILURE() << failure.id << ": " << failure.reason;
  EXPECT_EQ(result.cached.size(), photos.size());
  for (const auto& c : cases) {
    std::size_t sent = 0;
    for (const auto& r : stand_in.requests()) sent += (r.method + " " + r.target == c.request);
    // Exactly two sends, one failing and one passing, shows one retry and no extra requests.
    EXPECT_EQ(sent, 2u) << c.id;
  }
}

// Lasting answers fail the photo at the first attempt, with the texts as
// they were.
TEST_F(GalleryCachePhotos, LastingRefusalsAreNotRetried) {
  const std::string drive = "GET /drive/v3/files/";
  const std::string upload = "POST " + std::string(UPLOAD_PREFIX) + PREFIX;
  const std::string base = stand_in.base_url();
  // Builds the reason for a refused Storage upload: the step's own text, then the HTTP client's
  // message for that status and the object's URL in the gallery-cache bucket.
  auto refused = [&](const std::string& step, const std::string& object, const std::string& status) {
    return step + "HTTP status client error (" + status + ") for url (" + base + "/storage/v1/object/gallery-cache/" +
           PREFIX + object + ")";
  };
  auto original_refused = [&](const std::string& id, const std::string& status) {
    return refused("Geçici orijinal dosya yüklenemedi: ", "/originals/" + id + ".png", status);
  };
  auto preview_refused = [&](const std::string& id, const std::string& status) {
    return refused("Geçici önizleme yüklenemedi: ", "/previews/" + id + ".jpg", status);
  };
  // Drive's lasting refusals name their reason as its rate limits do.
  auto drive_refusal = [](const char* domain, const char* reason) {
    return Reply{.status = 403,
                 .headers = {{"Content-Type", "application/json; charset=UTF-8"}},
                 .body = std::string(R"({"error":{"code":403,"message":"Refused","errors":[{"message":"Refused","domain":")") +
                         domain + R"(","reason":")" + reason + R"("}]}})"};
  };
  // Every Drive refusal here is reported as a plain 403 on the download URL, whatever its reason
  // or domain.
  auto drive_reason = [&](const std::string& id) {
    return "Drive fotoğrafı indirilemedi: HTTP status client error (403 Forbidden) for url (" + base +
           "/drive/v3/files/" + id + "?alt=media)";
  };
  const struct {
    std::string id;
    std::string request;
    Reply refusal;
    std::string reason;
  } cases[] = {
      {"scopes", drive + "scopes?alt=media", drive_refusal("global", "insufficientPermissions"), drive_reason("scopes")},
      {"api", drive + "api?alt=media", drive_refusal("usageLimits", "accessNotConfigured"), drive_reason("api")},
      {"quota", drive + "quota?alt=media", drive_refusal("usageLimits", "downloadQuotaExceeded"), drive_reason("quota")},
      {"gone", drive + "gone?alt=media", Reply{.status = 404},
       "Drive fotoğrafı indirilemedi: HTTP status client error (404 Not Found) for url (" + base +
           "/drive/v3/files/gone?alt=media)"},
      {"rights", drive + "rights?alt=media",
       Reply{.status = 403,
             .body = R"({"error":{"errors":[{"domain":"global","reason":"insufficientFilePermissions"}],"code":403}})"},
       "Drive fotoğrafı indirilemedi: HTTP status client error (403 Forbidden) for url (" + base +
           "/drive/v3/files/rights?alt=media)"},
      {"large", upload + "/originals/large.png", Reply{.status = 413},
       "Geçici orijinal dosya yüklenemedi: HTTP status client error (413 Payload Too Large) for url (" + base +
           "/storage/v1/object/gallery-cache/" + PREFIX + "/originals/large.png)"},
      {"denied", upload + "/previews/denied.jpg", Reply{.status = 403},
       "Geçici önizleme yüklenemedi: HTTP status client error (403 Forbidden) for url (" + base +
           "/storage/v1/object/gallery-cache/" + PREFIX + "/previews/denied.jpg)"},
      // As the storage server renders them: the code in the body is the answer's status.
      {"expired", upload + "/originals/expired.png",
       storage_refusal("403", "AccessDenied", "Unauthorized", R"("exp" claim timestamp check failed)"),
       original_refused("expired", "403 Forbidden")},
      {"rules", upload + "/previews/rules.jpg",
       storage_refusal("403", "AccessDenied", "Unauthorized", "new row violates row-level security policy"),
       preview_refused("rules", "403 Forbidden")},
      {"huge", upload + "/originals/huge.png",
       storage_refusal("413", "EntityTooLarge", "Payload too large", "The object exceeded the maximum allowed size"),
       original_refused("huge", "413 Payload Too Large")},
      {"twice", upload + "/originals/twice.png", storage_refusal("409", "Duplicate", "Duplicate", "The resource already exists"),
       original_refused("twice", "409 Conflict")},
      {"kind", upload + "/originals/kind.png",
       storage_refusal("415", "InvalidMimeType", "invalid_mime_type", "mime type image/png is not supported"),
       original_refused("kind", "415 Unsupported Media Type")},
      {"key", upload + "/originals/key.png", storage_refusal("400", "InvalidKey", "InvalidKey", "Invalid key: x"),
       original_refused("key", "400 Bad Request")},
      {"bare", upload + "/originals/bare.png", Reply{.status = 400}, original_refused("bare", "400 Bad Request")},
      // A body that never ends is read only so far.
      {"endless", upload + "/originals/endless.png",
       Reply{.status = 400,
             .body = R"({"statusCode":"503",)" + std::string(4096, ' '),
             .mode = Reply::Mode::endless_body,
             .framing = Reply::Framing::chunked},
       original_refused("endless", "400 Bad Request")},
  };
  std::vector<GalleryCachePhoto> photos;
  for (const auto& c : cases) {
    stand_in.answer(c.request, c.refusal);
    photos.push_back({c.id, "image/png"});
  }
  stand_in.put_default_drive_file(fixture("flat_1000x500.png"));
  auto result = run(photos);
  EXPECT_TRUE(result.cached.empty());
  ASSERT_EQ(result.failed.size(), photos.size());
  for (const auto& failure : result.failed) {
    for (const auto& c : cases) {
      // Ids are distinct here, so each failure is compared with exactly one case.
      if (c.id == failure.id) EXPECT_EQ(failure.reason, c.reason);
    }
    EXPECT_FALSE(failure.unreachable) << failure.id;
  }
  for (const auto& c : cases) {
    std::size_t sent = 0;
    for (const auto& r : stand_in.requests()) sent += (r.method + " " + r.target == c.request);
    // One send each shows that none of these answers was retried.
    EXPECT_EQ(sent, 1u) << c.id;
  }
}

// Duplicate ids are not merged. Both png jobs are cached from their existing objects, and the webp
// one fails its type check without a request.
TEST_F(GalleryCachePhotos, SameIdTwiceGivesTwoEntries) {
  put_both("x");
  auto result = run({{"x", "image/png"}, {"x", "image/png"}, {"x", "image/webp"}});
  EXPECT_EQ(ids(result.cached), (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(ids(result.failed), (std::vector<std::string>{"x"}));
  EXPECT_EQ(stand_in.requests().size(), 4u);  // two HEAD requests per job
}

// A job holds a thread of the blocking pool while it renders: with one
// thread allowed, a rendering queued on the pool would wait for ever.
TEST_F(GalleryCachePhotos, RendersOnTheJobsOwnThreadWhenThePoolIsAtItsLimit) {
  for (const char* id : {"p1", "p2"}) stand_in.put_drive_file(id, fixture("flat_1000x500.png"));
  auto answer = mirvo::testing::answer_of_child([&] {
    ::alarm(30);  // a wait that never ends ends the child
    // A runtime allowing one blocking thread. The call runs in a child process, so a deadlock ends
    // there under the alarm instead of hanging the test run.
    runtime::Runtime one_blocking_thread(1, 1);
    auto result = run({{"p1", "image/png"}, {"p2", "image/png"}}, one_blocking_thread);
    return std::to_string(result.cached.size()) + " cached, " + std::to_string(result.failed.size()) + " failed";
  });
  // Exit status 0 means the child returned normally rather than being killed by the alarm.
  EXPECT_TRUE(answer.exited(0)) << "wait status " << answer.status;
  EXPECT_EQ(answer.text, "2 cached, 0 failed");
}

// Downloads are held until the test releases them. While held, exactly p1 to p4 may wait and p5
// may not have sent anything. Releasing p3 lets only p5 start. After all are released, every photo
// is cached in order.
TEST_F(GalleryCachePhotos, AtMostFourJobsInWorkStartedInInputOrder) {
  // Every Drive download waits until the test releases it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> waiting;
  std::set<std::string> released;
  bool release_all = false;
  stand_in.on_download([&](const std::string& id) {
    std::unique_lock lock(mutex);
    waiting.push_back(id);
    changed.notify_all();
    // A download blocks here until its id is released or release_all is set, and then it removes
    // itself from waiting.
    changed.wait(lock, [&] { return release_all || released.contains(id); });
    waiting.erase(std::find(waiting.begin(), waiting.end(), id));
    changed.notify_all();
  });
  std::vector<GalleryCachePhoto> photos;
  for (int i = 1; i <= 6; ++i) {
    std::string id = "p" + std::to_string(i);
    stand_in.put_drive_file(id, fixture("flat_1000x500.png"));
    photos.push_back({id, "image/png"});
  }
  // Returns the index of the first recorded request for an id, or -1. Storage object paths match
  // "/id." and Drive downloads match "/id?".
  auto first_request_of = [&](const std::string& id) {
    auto requests = stand_in.requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i].target.find("/" + id + ".") != std::string::npos ||
          requests[i].target.find("/" + id + "?") != std::string::npos) {
        return static_cast<long>(i);
      }
    }
    return -1L;
  };

  // The call blocks until downloads are released, so it runs on another thread while the test
  // steers them.
  std::future<GalleryCacheResult> call = std::async(std::launch::async, [&] { return run(photos); });
  // Whatever fails below, the downloads are let go before `call` is joined.
  struct ReleaseAll {
    std::function<void()> release;
    ~ReleaseAll() { release(); }
  } release_at_exit{[&] {
    std::lock_guard lock(mutex);
    release_all = true;
    changed.notify_all();
  }};
  // Waits up to 10 s for the predicate and returns whether it held, so a broken limit fails the
  // test instead of hanging it.
  auto wait_for = [&](auto done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  };
  ASSERT_TRUE(wait_for([&] { return waiting.size() == 4; }));
  // Gives a fifth job time to appear if the limit let it in, before the waiting set is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::set<std::string>(waiting.begin(), waiting.end()),
              (std::set<std::string>{"p1", "p2", "p3", "p4"}));
  }
  // No request at all for p5, not even an existence check, so a job does not start its first step
  // early.
  EXPECT_EQ(first_request_of("p5"), -1);

  // Finishing p3 frees one place: p5 starts, p6 still waits.
  {
    std::lock_guard lock(mutex);
    released.insert("p3");
    changed.notify_all();
  }
  ASSERT_TRUE(wait_for([&] { return std::find(waiting.begin(), waiting.end(), "p5") != waiting.end(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mutex);
    // Still four: p5 took the place p3 gave up, and p6 did not start.
    EXPECT_EQ(waiting.size(), 4u);
  }
  EXPECT_EQ(first_request_of("p6"), -1);
  {
    std::lock_guard lock(mutex);
    release_all = true;
    changed.notify_all();
  }
  auto result = call.get();
  EXPECT_EQ(ids(result.cached), (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5", "p6"}));
  // p5 began only after p3's last request (its preview upload).
  auto requests = stand_in.requests();
  long p3_last = -1;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].target.find("/p3.") != std::string::npos) p3_last = static_cast<long>(i);
  }
  // p3's preview upload comes before anything of p5, so a place is freed only when a job has
  // finished all its requests.
  EXPECT_LT(p3_last, first_request_of("p5"));
}

}  // namespace
}  // namespace mirvo::gallery
