/*
 * Tests listing Drive files. list_drive_files sends authorized GET requests with a query and a
 * field mask, follows nextPageToken across pages, and parses each page into typed records. Any
 * failing page fails the whole listing. The error prefixes separate a request that was refused,
 * unsent or unbuildable from a reply that could not be read. The last tests hold pages to the 8
 * MiB reply limit, one inside a child process with bounded address space.
 */
#include "google/drive_files.hpp"

#include <gtest/gtest.h>

#include "support/form_urlencoded.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"
#include "unit/child_process.hpp"
#include "unit/loopback_http.hpp"
#include "unit/google/google_stand_ins.hpp"

namespace mirvo::google {
namespace {

using namespace testing;

// The size is given as a string, because the parser rejects a numeric size.
json::Json photo_file(int i) {
  return {{"kind", "drive#file"},
          {"id", "id" + std::to_string(i)},
          {"name", "IMG_" + std::to_string(i) + ".jpg"},
          {"mimeType", "image/jpeg"},
          {"size", std::to_string(1000 + i)},
          {"modifiedTime", "2026-01-02T03:04:05.000Z"}};
}

// Passing nullopt omits nextPageToken, which ends the listing. An empty string is still present
// and gets followed.
std::string page(int first, int count, std::optional<std::string> token) {
  json::Json out = {{"kind", "drive#fileList"}, {"incompleteSearch", false}};
  if (token) out["nextPageToken"] = *token;
  out["files"] = json::Json::array();
  for (int i = first; i < first + count; ++i) out["files"].push_back(photo_file(i));
  return json::dump(out);
}

class GoogleDriveListing : public ::testing::Test {
protected:
  StandInServer drive;
  GoogleEndpoints endpoints = endpoints_of(drive);

  // Defaults the query to "q" and the field mask to the photo fields; most tests only care about
  // the replies.
  auto list(std::string_view q = "q", std::string_view fields = DRIVE_PHOTOS_FIELDS) {
    return list_drive_files(endpoints, "ya29.token", q, fields);
  }
};

TEST_F(GoogleDriveListing, FolderListingSendsTheExactQuery) {
  drive.on("/drive/v3/files", CannedReply{200, R"({"files":[]})"});
  auto files = list(drive_folders_query("root"), DRIVE_FOLDERS_FIELDS);
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_TRUE(files->empty());
  auto requests = drive.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The parameters go in a fixed order: the encoded query, the field mask, pageSize 1000, natural
  // name order, and the all-drives flags.
  EXPECT_EQ(requests[0].query,
            "q=%27root%27+in+parents+and+mimeType+%3D+%27application%2Fvnd.google-apps.folder%27+and+trashed+%3D+false"
            "&fields=nextPageToken%2Cfiles%28id%2Cname%2CmodifiedTime%2Cparents%29&pageSize=1000&orderBy=name_natural"
            "&spaces=drive&supportsAllDrives=true&includeItemsFromAllDrives=true");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer ya29.token");
  EXPECT_EQ(drive_photos_query("F1"),
            "'F1' in parents and trashed = false and (mimeType = 'image/jpeg' or mimeType = 'image/png')");
}

// 2500 files arrive over three pages. The ids must come back contiguous, proving the pages are
// appended in request order.
TEST_F(GoogleDriveListing, FollowsPageTokensInOrder) {
  drive.on("/drive/v3/files", [](const RecordedRequest& request) {
    auto query = query_of("?" + request.query);
    // The token "tok/1+" contains '/' and '+', so the next request must encode them as %2F and
    // %2B.
    if (!query.contains("pageToken")) return CannedReply{200, page(0, 1000, "tok/1+")};
    auto token = query["pageToken"];
    if (token == "tok/1+") return CannedReply{200, page(1000, 1000, "")};
    return CannedReply{200, page(2000, 500, std::nullopt)};
  });
  auto files = list().value();
  ASSERT_EQ(files.size(), 2500u);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(files[i].id, "id" + std::to_string(i));
  auto requests = drive.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query.find("pageToken"), std::string::npos);
  EXPECT_TRUE(requests[1].query.ends_with("&includeItemsFromAllDrives=true&pageToken=tok%2F1%2B"));
  // The empty token is a token too.
  EXPECT_TRUE(requests[2].query.ends_with("&includeItemsFromAllDrives=true&pageToken="));
  EXPECT_EQ(files[7].size, "1007");
  EXPECT_EQ(files[7].mime_type, "image/jpeg");
  EXPECT_TRUE(files[7].parents.empty());
}

// A record may be an object or a positional array in the order id, name, mimeType, size,
// modifiedTime, parents. Unknown keys, nulls in optional slots, and surrounding whitespace
// including CRLF are accepted.
TEST_F(GoogleDriveListing, ReadsFilesByTheTypedRecordRules) {
  drive.on("/drive/v3/files",
           CannedReply{200, R"( {"files":[{"id":"a","name":"A","mimeType":null,"parents":["p1","p2"],"x":{"y":1}},
                                          ["b","B","image/png","12",null],
                                          ["c","C",null,null,"t",["p"]]]} )"
                            "\r\n"});
  auto files = list().value();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].mime_type, std::nullopt);
  EXPECT_EQ(files[0].parents, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(files[1].size, "12");
  EXPECT_TRUE(files[1].parents.empty());
  EXPECT_EQ(files[2].modified_time, "t");
  EXPECT_EQ(files[2].parents, std::vector<std::string>{"p"});
  // A whole page may also be positional: null for the page token and an empty files array.
  EXPECT_EQ(read_drive_file_list(R"([null,[]])")->files.size(), 0u);
}

// Each body is refused with the read-failure prefix plus some detail. Where the parser's message
// is stable, it is compared in full.
TEST_F(GoogleDriveListing, UnreadablePagesFailTheWholeListing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"<html><body>Sign in</body></html>", ""},
      {R"({"files":[{"id":"a"}]})", "missing field `name`"},
      {R"({"files":[{"id":"a","name":"A","size":12}]})", "invalid type: integer `12`, expected a string"},
      {R"({"files":[{"id":"a","name":"A","parents":null}]})", "invalid type: null, expected a sequence"},
      {R"({"files":null})", "invalid type: null, expected a sequence"},
      {R"({"nextPageToken":"x"})", "missing field `files`"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[["a","A"]]})", ""},
      {R"({"files":[]} {})", ""},
  };
  for (const auto& [body, detail] : cases) {
    drive.on("/drive/v3/files", CannedReply{200, body});
    auto outcome = list();
    ASSERT_FALSE(outcome.has_value()) << body;
    EXPECT_TRUE(outcome.error().starts_with("Google Drive yanıtı okunamadı: ")) << outcome.error();
    EXPECT_GT(outcome.error().size(), std::string("Google Drive yanıtı okunamadı: ").size());
    if (!detail.empty()) EXPECT_EQ(outcome.error(), "Google Drive yanıtı okunamadı: " + detail);
  }
}

// Declaring 500 bytes but sending fewer makes a 200 unreadable, with "transfer closed" in the
// detail.
TEST_F(GoogleDriveListing, ACutOffBodyIsUnreadable) {
  drive.on("/drive/v3/files", CannedReply{200, R"({"files":[)", "application/json", 500});
  auto outcome = list();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Google Drive yanıtı okunamadı: error sending request for url (")) << outcome.error();
  EXPECT_NE(outcome.error().find("transfer closed"), std::string::npos) << outcome.error();
  // A refusal is reported by its status; its body is never read.
  drive.on("/drive/v3/files", CannedReply{401, R"({"err)", "application/json", 500});
  // The same cut-off body under a 401 yields only the status error.
  EXPECT_TRUE(list().error().starts_with("Google Drive listesi alınamadı: HTTP status client error (401 Unauthorized)"));
}

TEST_F(GoogleDriveListing, RefusalsNameTheStatusAndTheAddress) {
  for (int status : {401, 404, 500}) {
    drive.on("/drive/v3/files", CannedReply{status, R"({"error":{"message":"Google's own words"}})"});
    auto outcome = list("x y", "f");
    ASSERT_FALSE(outcome.has_value());
    auto address = drive.base() + "/drive/v3/files?q=x+y&fields=f&pageSize=1000&orderBy=name_natural&spaces=drive"
                                  "&supportsAllDrives=true&includeItemsFromAllDrives=true";
    // Statuses of 500 and above are called server errors. The rest here are client errors, each
    // with its standard reason phrase.
    auto kind = status >= 500 ? "server" : "client";
    EXPECT_EQ(outcome.error(), "Google Drive listesi alınamadı: HTTP status " + std::string(kind) + " error (" +
                                   std::to_string(status) + " " + std::string(http::reason_phrase(status)) + ") for url (" +
                                   address + ")");
  }
  endpoints.drive = "http://127.0.0.1:1";
  auto unreachable = list();
  ASSERT_FALSE(unreachable);
  // Port 1 on loopback is unreachable, so the request fails at sending.
  EXPECT_TRUE(unreachable.error().starts_with("Google Drive listesi alınamadı: error sending request for url (")) << unreachable.error();
}

TEST_F(GoogleDriveListing, ARefusalIsAnsweredWithoutWaitingForItsBody) {
  // 100 bytes announced, none sent, the connection held open.
  drive.on("/drive/v3/files", CannedReply{.status = 401, .body = "", .declared_length = 100, .stall = true});
  auto started = std::chrono::steady_clock::now();
  // The request timeout is 30 s, but the status must be reported within 10 s.
  auto outcome = list_drive_files(endpoints, "ya29.token", "q", "f", std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Google Drive listesi alınamadı: HTTP status client error (401 Unauthorized)"))
      << outcome.error();
}

// One case sends nothing; the other sends headers and part of a body, then stalls. With an 800 ms
// timeout, both must end as timed out, as a send failure or a read failure respectively.
TEST_F(GoogleDriveListing, EveryPageEndsWithinItsTimeOut) {
  const struct {
    CannedReply reply;
    std::string start;
  } cases[] = {
      {CannedReply{.silent = true}, "Google Drive listesi alınamadı: error sending request for url ("},
      {CannedReply{.status = 200, .body = R"({"files":[)", .declared_length = 500, .stall = true},
       "Google Drive yanıtı okunamadı: error sending request for url ("},
  };
  for (const auto& c : cases) {
    drive.on("/drive/v3/files", c.reply);
    auto outcome = list_drive_files(endpoints, "ya29.token", "q", "f", std::chrono::milliseconds(800));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().starts_with(c.start)) << outcome.error();
    EXPECT_NE(outcome.error().find("timed out"), std::string::npos) << outcome.error();
  }
  // Callers that pass no timeout get 120 s.
  EXPECT_EQ(GOOGLE_REQUEST_TIMEOUT, std::chrono::seconds(120));
}

TEST_F(GoogleDriveListing, ADeeplyNestedPageIsUnreadable) {
  drive.on("/drive/v3/files",
           CannedReply{200, R"({"files":)" + std::string(60'000, '[') + std::string(60'000, ']') + R"(,"x":1})"});
  // Column 521 is the 9 characters of {"files": plus 512 brackets.
  EXPECT_EQ(list().error(), "Google Drive yanıtı okunamadı: parse error at line 1, column 521: nesting deeper than 512 levels");
}

TEST_F(GoogleDriveListing, AnAccessTokenThatCouldForgeHeadersIsNeverSent) {
  drive.on("/drive/v3/files", CannedReply{200, R"({"files":[]})"});
  auto outcome = list_drive_files(endpoints, "k\r\nX-Injected: 1", "q", "f");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Google Drive listesi alınamadı: error building request for url (" + drive.base()))
      << outcome.error();
  EXPECT_TRUE(outcome.error().ends_with("): invalid value for header `Authorization`")) << outcome.error();
  // The request fails while being built, so the server records nothing.
  EXPECT_TRUE(drive.requests().empty());
}

// The first two pages succeed, and the third is refused. The whole listing fails with no partial
// files, after exactly three requests.
TEST_F(GoogleDriveListing, AFailedThirdPageReturnsNothing) {
  drive.on("/drive/v3/files", [](const RecordedRequest& request) {
    auto query = query_of("?" + request.query);
    if (!query.contains("pageToken")) return CannedReply{200, page(0, 3, "one")};
    auto token = query["pageToken"];
    if (token == "one") return CannedReply{200, page(3, 3, "two")};
    return CannedReply{401, "{}"};
  });
  auto outcome = list();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("Google Drive listesi alınamadı: HTTP status client error (401 Unauthorized)"));
  EXPECT_EQ(drive.requests().size(), 3u);
}

// A listing page is held to the reply limit however its body ends: one that
// never ends (no length, bytes without end) is cut where it passes the limit
// instead of filling memory until the time-out. The child's address space
// could not hold the stream for its whole time-out.
TEST(GoogleDriveListingLimit, AListingWithoutEndIsCutAtTheReplyLimit) {
  using mirvo::testing::Reply;
  // The server streams 64 KiB of spaces repeatedly, with no length, until the connection closes.
  mirvo::testing::LoopbackServer server([](const auto&) {
    return Reply{.body = std::string(64 * 1024, ' '), .mode = Reply::Mode::endless_body,
                 .framing = Reply::Framing::until_close};
  });
  const auto base = server.base_url();
  auto answer = mirvo::testing::answer_of_child([&] {
    // 2l << 30 is 2 GiB of growth. If the limit cannot be set, the child exits with 3, so the
    // exit-0 check fails.
    if (!mirvo::testing::limit_address_space_growth(2l << 30)) ::_exit(3);
    auto outcome = list_drive_files(GoogleEndpoints{base, base, base, base}, "ya29.token", "q", "f",
                                    std::chrono::seconds(15));
    return outcome ? std::string("listed") : outcome.error();
  });
  EXPECT_TRUE(answer.exited(0)) << "child status " << answer.status;
  EXPECT_TRUE(answer.text.starts_with("Google Drive yanıtı okunamadı: error sending request for url (" + base))
      << answer.text;
  // 8388608 bytes is 8 × 1024 × 1024.
  EXPECT_TRUE(answer.text.ends_with("): response body longer than the limit of 8388608 bytes")) << answer.text;
}

// A page of exactly the reply limit is read; one byte more is refused.
TEST_F(GoogleDriveListing, APageOfTheReplyLimitIsReadAndOneByteMoreIsNot) {
  std::string body = page(0, 3, std::nullopt);
  // Trailing spaces are still valid JSON, so padding the page to exactly MAX_SERVICE_REPLY_BYTES
  // keeps it readable.
  body.resize(http::MAX_SERVICE_REPLY_BYTES, ' ');
  drive.on("/drive/v3/files", CannedReply{200, body});
  auto files = list();
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(files->size(), 3u);
  // One extra byte makes the announced length 8388609, which is refused before the body is read.
  drive.on("/drive/v3/files", CannedReply{200, body + " "});
  auto refused = list();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Google Drive yanıtı okunamadı: error sending request for url (")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("): response body of 8388609 bytes announced, longer than the limit of 8388608 bytes"))
      << refused.error();
}

}  // namespace
}  // namespace mirvo::google
