/*
 * Tests cache_gallery_photo, which takes one Drive photo and returns either a GalleryCacheItem or
 * a GalleryCacheFailure. It sends HEAD requests to the public storage paths of the preview and the
 * original. It downloads the Drive file only when one of them is absent, then POSTs the missing
 * objects, the original before the preview. The fixture points both Drive and storage at stand_in,
 * runs the job against the shared workspace, and then reads the requests stand_in recorded to
 * check their order, targets, headers and bodies. Failures are checked by their reason text, which
 * is matched by its exact start.
 */
#include "gallery/gallery_cache_job.hpp"

#include <gtest/gtest.h>

#include "unit/gallery/gallery_stand_in.hpp"
#include "unit/gallery/image_support.hpp"

namespace mirvo::gallery {
namespace {

using namespace testing;

// Passed as cache_prefix by inputs() and used as the first segment of every expected object path,
// so the paths the tests compare only agree if both use this one value.
const std::string PREFIX = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

class GalleryCacheJob : public ::testing::Test {
protected:
  // Tests of failures see a passing fault sent again for 50 ms.
  GalleryCacheJobInputs inputs(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // first_delay equals max_delay, so retry waits never grow past 10 ms. outage_limit then stops
    // a failing request after about 50 ms, which keeps failure tests fast. The same `timeout`
    // value feeds both request_timeout and stall_timeout.
    const GalleryCacheLimits limits{
        .request_timeout = timeout,
        .retry = {.first_delay = std::chrono::milliseconds(10), .max_delay = std::chrono::milliseconds(10),
                  .outage_limit = std::chrono::milliseconds(50)}};
    // The client is built from the same limits, so its time-outs match the job's. It is moved into
    // a shared const http::Client because the job inputs hold it by shared_ptr.
    auto client = gallery_cache_client(limits);
    // Copied so the refresh lambda captures it by value. Any refresh then yields the same token
    // stand_in expects, which is why downloads carry "Bearer drive-token".
    const std::string token = stand_in.drive_token;
    // Each call builds a new GalleryCachePeers from the retry settings, so separate runs do not
    // share that object.
    return GalleryCacheJobInputs{
        .google_token = std::make_shared<google::SharedAccessToken>(
            google::GoogleAccessToken{token, std::nullopt},
            [token] { return std::expected<google::GoogleAccessToken, std::string>(google::GoogleAccessToken{token, std::nullopt}); }),
        .drive_base_url = stand_in.base_url(),
        .supabase_url = stand_in.base_url() + "//",  // trailing "/" are dropped
        .supabase_publishable_key = " publishable ",  // sent as received
        .supabase_access_token = "session-token",
        .cache_prefix = PREFIX,
        .client = std::make_shared<const http::Client>(std::move(*client)),
        .peers = std::make_shared<GalleryCachePeers>(limits.retry),
        .stall_timeout = timeout,
    };
  }

  // Every run in a test reuses the fixture's one PreviewWorkspace.
  GalleryCacheOutcome run(const GalleryCachePhoto& photo, const GalleryCacheJobInputs& job_inputs) {
    return cache_gallery_photo(photo, job_inputs, workspace);
  }
  GalleryCacheOutcome run(const GalleryCachePhoto& photo) { return run(photo, inputs()); }

  // Flattens each recorded request to "METHOD target", so a whole exchange compares as one vector.
  // The recording accumulates across runs within a test.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const auto& r : stand_in.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Callers pass the percent-encoded id to get a request target, and the raw id to get a stored
  // path.
  static std::string preview_object(const std::string& encoded_id) { return PREFIX + "/previews/" + encoded_id + ".jpg"; }
  static std::string original_object(const std::string& encoded_id, const std::string& ext) {
    return PREFIX + "/originals/" + encoded_id + "." + ext;
  }

  PreviewWorkspace workspace;
  GalleryStandIn stand_in;
};

// On failure this records a non-fatal test failure and returns a shared static default item, so
// the caller can keep reading fields without crashing.
const GalleryCacheItem& item_of(const GalleryCacheOutcome& outcome) {
  if (auto* failure = std::get_if<GalleryCacheFailure>(&outcome)) {
    ADD_FAILURE() << "failed: " << failure->reason;
    static GalleryCacheItem none;
    return none;
  }
  return std::get<GalleryCacheItem>(outcome);
}

// The mirror of item_of: a cached photo is reported as a test failure and yields an empty reason.
std::string reason_of(const GalleryCacheOutcome& outcome) {
  if (auto* failure = std::get_if<GalleryCacheFailure>(&outcome)) return failure->reason;
  ADD_FAILURE() << "the photo was cached";
  return {};
}

// With both objects present, no download and no upload happen, so byte_count stays 0. The
// existence checks on the public path carry neither storage credential.
TEST_F(GalleryCacheJob, BothPresentCostsTwoHeadRequestsAndNothingElse) {
  stand_in.put_object(preview_object("p1"));
  stand_in.put_object(original_object("p1", "png"));
  auto item = item_of(run({"p1", "image/png"}));
  EXPECT_EQ(item.id, "p1");
  EXPECT_EQ(item.preview_path, PREFIX + "/previews/p1.jpg");
  EXPECT_EQ(item.original_path, PREFIX + "/originals/p1.png");
  EXPECT_EQ(item.byte_count, 0u);
  auto requests = stand_in.requests();
  ASSERT_EQ(request_lines(), (std::vector<std::string>{
                                 "HEAD /storage/v1/object/public/gallery-cache/" + preview_object("p1"),
                                 "HEAD /storage/v1/object/public/gallery-cache/" + original_object("p1", "png"),
                             }));
  for (const auto& r : requests) {
    EXPECT_FALSE(r.header("apikey").has_value());
    EXPECT_FALSE(r.header("Authorization").has_value());
  }
}

// The preview exists, so the sequence is two HEADs, one Drive GET and a single POST, for the
// original only.
TEST_F(GalleryCacheJob, OnlyTheOriginalMissingUploadsOnlyTheOriginal) {
  std::string file = fixture("flat_1000x500.png");
  stand_in.put_drive_file("p2", file);
  stand_in.put_object(preview_object("p2"));
  auto item = item_of(run({"p2", "image/png"}));
  auto requests = stand_in.requests();
  ASSERT_EQ(request_lines(), (std::vector<std::string>{
                                 "HEAD /storage/v1/object/public/gallery-cache/" + preview_object("p2"),
                                 "HEAD /storage/v1/object/public/gallery-cache/" + original_object("p2", "png"),
                                 "GET /drive/v3/files/p2?alt=media",
                                 "POST /storage/v1/object/gallery-cache/" + original_object("p2", "png"),
                             }));
  // Only the Drive download carries the Google token.
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer drive-token");
  const auto& upload = requests[3];
  EXPECT_EQ(upload.body, file);  // byte for byte
  // Our four headers in this order, values as received.
  std::vector<std::string> ours;
  for (const auto& h : upload.headers) {
    if (h.name == "apikey" || h.name == "Authorization" || h.name == "x-upsert" || h.name == "content-type") {
      ours.push_back(h.name + "=" + h.value);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"apikey= publishable ", "Authorization=Bearer session-token",
                                            "x-upsert=true", "content-type=image/png"}));
  // The preview was rendered although it was not uploaded, and counts.
  auto preview = render_gallery_preview(file);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(item.byte_count, file.size() + preview->size());
}

// Two HEADs, the Drive GET, and the preview POST make four requests. The 2400x1600 photo becomes a
// 1800x1200 preview, both sides scaled by 3/4.
TEST_F(GalleryCacheJob, OnlyThePreviewMissingUploadsOnlyThePreview) {
  stand_in.put_drive_file("p3", fixture("flat_2400x1600.jpg"));
  stand_in.put_object(original_object("p3", "jpg"));
  auto item = item_of(run({"p3", "image/jpeg"}));
  auto requests = stand_in.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].method + " " + requests[3].target,
            "POST /storage/v1/object/gallery-cache/" + preview_object("p3"));
  EXPECT_EQ(requests[3].header("content-type"), "image/jpeg");
  auto preview = decode_jpeg_rgb(requests[3].body);
  EXPECT_EQ(preview.width, 1800);
  EXPECT_EQ(preview.height, 1200);
  EXPECT_EQ(item.byte_count, fixture("flat_2400x1600.jpg").size() + requests[3].body.size());
}

TEST_F(GalleryCacheJob, FailedExistenceTestsCountAsAbsent) {
  // The HEAD requests get no answer at all; the photo still goes through.
  stand_in.put_drive_file("p4", fixture("flat_1000x500.png"));
  // A connection closed with no answer makes the existence check fail. The job then treats both
  // objects as absent and uploads both.
  Reply silence{.mode = Reply::Mode::close_without_reply};
  stand_in.answer("HEAD /storage/v1/object/public/gallery-cache/" + preview_object("p4"), silence);
  stand_in.answer("HEAD /storage/v1/object/public/gallery-cache/" + original_object("p4", "png"), silence);
  item_of(run({"p4", "image/png"}));
  EXPECT_TRUE(stand_in.has_object(preview_object("p4")));
  EXPECT_TRUE(stand_in.has_object(original_object("p4", "png")));
}

// The storage address is a closed port, so the HEADs never reach stand_in. Only the Drive GET is
// recorded, and the failure is marked unreachable.
TEST_F(GalleryCacheJob, StorageThatCannotBeReachedFailsAtTheOriginalUpload) {
  stand_in.put_drive_file("p5", fixture("flat_1000x500.png"));
  auto job_inputs = inputs();
  job_inputs.supabase_url = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  auto outcome = run({"p5", "image/png"}, job_inputs);
  auto reason = reason_of(outcome);
  EXPECT_TRUE(reason.starts_with("Geçici orijinal dosya yüklenemedi: error sending request for url (")) << reason;
  EXPECT_TRUE(std::get<GalleryCacheFailure>(outcome).unreachable);
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"GET /drive/v3/files/p5?alt=media"}));
}

TEST_F(GalleryCacheJob, AddressesAreReadByTheUrlRules) {
  // Blanks around the address are no part of it; nothing else is trimmed.
  stand_in.put_drive_file("p8", fixture("flat_1000x500.png"));
  // Leading blanks and the trailing "/" are removed, so uploads still land at the usual object
  // paths.
  auto job_inputs = inputs();
  job_inputs.supabase_url = "  " + stand_in.base_url() + "/";
  item_of(run({"p8", "image/png"}, job_inputs));
  EXPECT_TRUE(stand_in.has_object(original_object("p8", "png")));
  EXPECT_TRUE(stand_in.has_object(preview_object("p8")));

  // The bracket is never closed, so the request cannot be built. The reported address shows a "/"
  // appended.
  job_inputs.supabase_url = "http://[::1";  // no address at all
  auto reason = reason_of(run({"p8", "image/png"}, job_inputs));
  EXPECT_TRUE(reason.starts_with("Geçici orijinal dosya yüklenemedi: error building request for url (http://[::1/"))
      << reason;
}

TEST_F(GalleryCacheJob, DriveFailures) {
  stand_in.put_drive_file("slow", fixture("flat_1000x500.png"));
  // "slow" stalls after its first 10 body bytes. "huge" announces MAX_ORIGINAL_BYTES + 1, which is
  // 536870913 bytes against the 536870912 limit, and is refused before any body is read.
  stand_in.answer("GET /drive/v3/files/slow?alt=media", Reply{.body = "0123456789", .mode = Reply::Mode::stall_body});
  // More than the largest original a job takes is refused on its headers.
  stand_in.answer("GET /drive/v3/files/huge?alt=media",
                  Reply{.body = "\x89PNG", .announced_length = MAX_ORIGINAL_BYTES + 1});
  struct Case {
    std::string id;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", "Drive fotoğrafı indirilemedi: HTTP status client error (404 Not Found) for url (" +
                      stand_in.base_url() + "/drive/v3/files/missing?alt=media)"},
      {"slow", "Drive fotoğrafı okunamadı: error sending request for url (" + stand_in.base_url() +
                   "/drive/v3/files/slow?alt=media): the transfer stalled: nothing moved for 0.8 s after 10 of 1040 "
                   "bytes received"},
      {"huge", "Drive fotoğrafı okunamadı: error sending request for url (" + stand_in.base_url() +
                   "/drive/v3/files/huge?alt=media): response body of 536870913 bytes announced, longer than the "
                   "limit of 536870912 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // An 800 ms time-out is used, so the stall message reads "0.8 s".
    auto reason = reason_of(run({c.id, "image/png"}, inputs(std::chrono::milliseconds(800))));
    EXPECT_TRUE(reason.starts_with(c.reason)) << reason;
  }
  // No Drive failure leads to an upload.
  for (const auto& r : stand_in.requests()) EXPECT_NE(r.method, "POST");
}

TEST_F(GalleryCacheJob, DriveRedirectsAreFollowed) {
  stand_in.put_drive_file("moved-here", fixture("flat_1000x500.png"));
  stand_in.answer("GET /drive/v3/files/moved?alt=media",
                  Reply{.status = 302, .headers = {{"Location", "/drive/v3/files/moved-here?alt=media"}}});
  // The stored paths keep the requested id "moved", not the redirect target.
  auto item = item_of(run({"moved", "image/png"}));
  EXPECT_EQ(item.original_path, PREFIX + "/originals/moved.png");
  EXPECT_TRUE(stand_in.has_object(original_object("moved", "png")));
}

// A download that moves slowly but steadily for longer than the time-out
// is not cut off.
TEST_F(GalleryCacheJob, ASteadySlowDownloadOutlastsTheTimeOut) {
  std::string file = fixture("flat_2400x1600.jpg");
  stand_in.put_drive_file("slow", file);
  stand_in.put_object(original_object("slow", "jpg"));
  // About two seconds for the whole file, against an 800 ms time-out. Since data keeps arriving,
  // the stall limit never fires.
  stand_in.throttle_sending(file.size() / 2);  // two seconds for the photo
  auto started = std::chrono::steady_clock::now();
  auto item = item_of(run({"slow", "image/jpeg"}, inputs(std::chrono::milliseconds(800))));
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  // The original already exists, so the last request is the preview upload. Its body plus the
  // downloaded file make up the count.
  EXPECT_EQ(item.byte_count, file.size() + stand_in.requests().back().body.size());
}

// Redirects: a download follows one to a loopback address or to https only
// and never takes the Google token to another host; an upload, which
// carries the session token, follows none.
TEST_F(GalleryCacheJob, RedirectsOfDownloadsAndUploads) {
  LoopbackServer elsewhere([](const ReceivedRequest&) { return Reply{.status = 200, .body = "stolen"}; }, "127.0.0.2");
  stand_in.put_drive_file("here", fixture("flat_1000x500.png"));
  stand_in.answer("GET /drive/v3/files/away?alt=media",
                  Reply{.status = 302, .headers = {{"Location", elsewhere.base_url() + "/file"}}});
  auto away = reason_of(run({"away", "image/png"}));
  EXPECT_TRUE(away.starts_with("Drive fotoğrafı indirilemedi: ")) << away;

  // localhost is this host under another name: followed, but without the token.
  std::string renamed = "http://localhost:" + std::to_string(stand_in.port()) + "/drive/v3/files/here?alt=media";
  stand_in.answer("GET /drive/v3/files/renamed?alt=media", Reply{.status = 307, .headers = {{"Location", renamed}}});
  // The run is expected to fail. The check below only requires that the followed request to "here"
  // carried no Authorization header.
  reason_of(run({"renamed", "image/png"}));
  for (const auto& r : stand_in.requests()) {
    if (r.target == "/drive/v3/files/here?alt=media") EXPECT_FALSE(r.header("Authorization").has_value());
  }

  // The upload's 307 is not followed: the job fails at the original upload, and elsewhere gets no
  // request.
  stand_in.answer("POST /storage/v1/object/gallery-cache/" + original_object("here", "png"),
                  Reply{.status = 307, .headers = {{"Location", elsewhere.base_url() + "/upload"}}});
  auto upload = reason_of(run({"here", "image/png"}));
  EXPECT_TRUE(upload.starts_with("Geçici orijinal dosya yüklenemedi: ")) << upload;
  for (const auto& r : elsewhere.requests()) ADD_FAILURE() << "sent elsewhere: " << r.method << " " << r.target;
}

// A 403 on the preview fails the job after the original is already stored. With the 403 replaced
// by 200, the second run POSTs only the preview.
TEST_F(GalleryCacheJob, RefusedPreviewUploadKeepsTheOriginalAndTheNextRunUploadsOnlyThePreview) {
  stand_in.put_drive_file("p6", fixture("flat_1000x500.png"));
  stand_in.answer("POST /storage/v1/object/gallery-cache/" + preview_object("p6"), Reply{.status = 403});
  auto reason = reason_of(run({"p6", "image/png"}));
  EXPECT_EQ(reason, "Geçici önizleme yüklenemedi: HTTP status client error (403 Forbidden) for url (" +
                        stand_in.base_url() + "/storage/v1/object/gallery-cache/" + preview_object("p6") + ")");
  EXPECT_TRUE(stand_in.has_object(original_object("p6", "png")));

  stand_in.answer("POST /storage/v1/object/gallery-cache/" + preview_object("p6"), Reply{.status = 200});
  auto before = stand_in.requests().size();
  item_of(run({"p6", "image/png"}));
  auto requests = stand_in.requests();
  std::vector<std::string> uploads;
  // Only requests recorded after `before` belong to the second run.
  for (auto i = before; i < requests.size(); ++i) {
    if (requests[i].method == "POST") uploads.push_back(requests[i].target);
  }
  EXPECT_EQ(uploads, (std::vector<std::string>{"/storage/v1/object/gallery-cache/" + preview_object("p6")}));
}

// The decoder is chosen from the file's bytes. The original's extension and content-type come from
// the declared MIME type, so PNG bytes are stored unchanged as a ".jpg".
TEST_F(GalleryCacheJob, ContentDecidesTheDecoderAndTheMimeTypeThePath) {
  // A PNG declared as JPEG: decoded as PNG, stored as .jpg, bytes unchanged.
  std::string png = fixture("transparent_200x100.png");
  stand_in.put_drive_file("png-as-jpeg", png);
  auto item = item_of(run({"png-as-jpeg", "image/jpeg"}));
  EXPECT_EQ(item.original_path, PREFIX + "/originals/png-as-jpeg.jpg");
  for (const auto& r : stand_in.requests()) {
    if (r.target.ends_with("/originals/png-as-jpeg.jpg") && r.method == "POST") {
      EXPECT_EQ(r.header("content-type"), "image/jpeg");
      EXPECT_EQ(r.body, png);
    }
    if (r.target.ends_with("/previews/png-as-jpeg.jpg") && r.method == "POST") {
      // Transparent blue stays blue: alpha dropped, not blended.
      auto preview = decode_jpeg_rgb(r.body);
      // Near-zero red and near-full blue mean the transparent pixels kept their colour rather than
      // being blended with a background.
      auto mean = mean_colour(preview, 0, 0, preview.width, preview.height);
      EXPECT_LT(mean.r, 4);
      EXPECT_GT(mean.b, 251);
    }
  }
  EXPECT_TRUE(stand_in.has_object(preview_object("png-as-jpeg")));
}

// Decoding happens before any upload, so even the missing original is not sent.
TEST_F(GalleryCacheJob, UndecodableFileUploadsNothing) {
  stand_in.put_drive_file("webp", fixture("sample.webp"));
  stand_in.put_object(preview_object("webp"));  // only the original is missing
  auto reason = reason_of(run({"webp", "image/png"}));
  EXPECT_TRUE(reason.starts_with("Fotoğraf açılamadı: ")) << reason;
  for (const auto& r : stand_in.requests()) EXPECT_NE(r.method, "POST");
}

// The id is checked before the MIME type: {"", "text/plain"} reports the id. MIME types must match
// exactly, so "image/jpg", upper case, a trailing blank or an empty value are all refused. Neither
// check sends a request.
TEST_F(GalleryCacheJob, IdAndMimeTypeChecksComeFirst) {
  struct Case {
    GalleryCachePhoto photo;
    std::string reason;
  };
  const std::string bad_id = "Drive dosya kimliği geçersiz.";
  const std::string bad_mime = "Orijinal indirme için yalnızca JPG ve PNG desteklenir.";
  const Case cases[] = {
      {{"", "image/png"}, bad_id},          {{"a/b", "image/png"}, bad_id},
      {{"", "text/plain"}, bad_id},         {{"/", "nope"}, bad_id},
      {{"p", "image/jpg"}, bad_mime},       {{"p", "IMAGE/PNG"}, bad_mime},
      {{"p", "image/jpeg "}, bad_mime},     {{"p", ""}, bad_mime},
      // Dot segments would make the download address another one.
      {{".", "image/png"}, bad_id},         {{"..", "image/jpeg"}, bad_id},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(run(c.photo)), c.reason) << c.photo.id << " " << c.photo.mime_type;
  EXPECT_TRUE(stand_in.requests().empty());
}

TEST_F(GalleryCacheJob, IdIsEncodedInAddressesAndKeptInPaths) {
  // Space, '?', '#' and '%' become %20, %3F, %23 and %25 in every address, while the item and its
  // paths keep the raw id.
  std::string id = " a b?#%";
  std::string encoded = "%20a%20b%3F%23%25";
  stand_in.put_drive_file(encoded, fixture("flat_1000x500.png"));
  auto item = item_of(run({id, "image/png"}));
  EXPECT_EQ(item.id, id);
  EXPECT_EQ(item.preview_path, PREFIX + "/previews/" + id + ".jpg");
  EXPECT_EQ(item.original_path, PREFIX + "/originals/" + id + ".png");
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "HEAD /storage/v1/object/public/gallery-cache/" + preview_object(encoded),
                                 "HEAD /storage/v1/object/public/gallery-cache/" + original_object(encoded, "png"),
                                 "GET /drive/v3/files/" + encoded + "?alt=media",
                                 "POST /storage/v1/object/gallery-cache/" + original_object(encoded, "png"),
                                 "POST /storage/v1/object/gallery-cache/" + preview_object(encoded),
                             }));
}

TEST_F(GalleryCacheJob, HeaderValuesThatCouldForgeHeadersFailTheUpload) {
  stand_in.put_drive_file("p7", fixture("flat_1000x500.png"));
  // Uses pointers to members to put CR LF into each credential in turn. Request building rejects
  // the value and names the header it was meant for. No POST is sent, and no x-injected header
  // reaches stand_in.
  for (auto forged : {&GalleryCacheJobInputs::supabase_access_token, &GalleryCacheJobInputs::supabase_publishable_key}) {
    auto job_inputs = inputs();
    job_inputs.*forged = "token\r\nx-injected: 1";
    auto reason = reason_of(run({"p7", "image/png"}, job_inputs));
    EXPECT_TRUE(reason.starts_with("Geçici orijinal dosya yüklenemedi: error building request for url (")) << reason;
    EXPECT_TRUE(reason.ends_with(forged == &GalleryCacheJobInputs::supabase_access_token
                                     ? "invalid value for header `Authorization`"
                                     : "invalid value for header `apikey`"))
        << reason;
  }
  for (const auto& r : stand_in.requests()) {
    EXPECT_NE(r.method, "POST");
    EXPECT_FALSE(r.header("x-injected").has_value());
  }
}

// Both refusals stall their bodies while the time-out is 30 s. Finishing under 10 s shows the
// status alone decides the failure.
TEST_F(GalleryCacheJob, RefusalsAreAnsweredWithoutWaitingForTheirBodies) {
  stand_in.put_drive_file("up", fixture("flat_1000x500.png"));
  stand_in.answer("GET /drive/v3/files/gone?alt=media", Reply{.status = 404, .body = "x", .mode = Reply::Mode::stall_body});
  stand_in.answer("POST /storage/v1/object/gallery-cache/" + original_object("up", "png"),
                  Reply{.status = 403, .body = "x", .mode = Reply::Mode::stall_body});
  const struct {
    std::string id;
    std::string reason;
  } cases[] = {
      {"gone", "Drive fotoğrafı indirilemedi: HTTP status client error (404 Not Found) for url (" + stand_in.base_url() +
                   "/drive/v3/files/gone?alt=media)"},
      {"up", "Geçici orijinal dosya yüklenemedi: HTTP status client error (403 Forbidden) for url (" +
                 stand_in.base_url() + "/storage/v1/object/gallery-cache/" + original_object("up", "png") + ")"},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reason_of(run({c.id, "image/png"}, inputs(std::chrono::seconds(30)))), c.reason);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.id;
  }
}

}  // namespace
}  // namespace mirvo::gallery
