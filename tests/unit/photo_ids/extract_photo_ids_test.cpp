/*
 * Tests extract_photo_ids_with_gemini end to end against a local HTTP server that FunctionStandIn
 * wraps. That server records every request and answers each with one scripted Reply. Each test
 * writes image files into the fixture's temporary folder, makes the call, and then checks either
 * the returned ids and model or the exact error text. It also checks whether any request reached
 * the server. A refused file, type, size, address or credential must send nothing, and a bad file
 * is reported even when the address is also invalid.
 */
#include "photo_ids/extract_photo_ids.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "unit/loopback_http.hpp"
#include "unit/temporary_folder.hpp"

namespace mirvo::photo_ids {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expected texts are compared byte for byte, so any change to the production wording makes
// these tests fail.
const std::string kNotAFile = "Seçilen kâğıt fotoğrafı okunamıyor.";
const std::string kWrongType = "Görsel okuma için JPG, PNG, WEBP, HEIC veya HEIF seçin.";
const std::string kTooBig = "Fotoğraf 15 MB sınırını aşıyor. Daha küçük bir görüntü seçin.";
const std::string kBadAddress = "Mirvo servis adresi geçersiz.";
const std::string kNeedsHttps = "Mirvo görsel okuma hizmeti güvenli bir bağlantı gerektirir.";
const std::string kNoSession = "Mirvo oturumu bulunamadı. Yeniden giriş yapın.";
const std::string kUnreachable = "Mirvo görsel okuma hizmetine ulaşılamadı. İnternet bağlantınızı kontrol edin.";
const std::string kInvalidReply = "Mirvo görsel okuma hizmetinden geçersiz yanıt alındı.";
const std::string kExpired = "Mirvo oturumunuzun süresi dolmuş. Çıkış yapıp yeniden giriş yapın.";
const std::string kTooLarge = "Görsel işleme sınırını aşıyor. Daha küçük bir görüntü seçin.";
const std::string kDailyLimit =
    "Bugünkü görsel okuma limitine ulaşıldı. Yarın yeniden deneyin veya planınızı yükseltin.";
const std::string kNotReady = "Mirvo görsel okuma hizmeti şu anda hazır değil. Lütfen daha sonra yeniden deneyin.";
const std::string kGeneric = "Mirvo görsel okuma hizmeti isteği tamamlayamadı. Lütfen yeniden deneyin.";

// The explicit length of 14 is needed because the bytes contain NULs; built from the literal
// alone, the string would stop at the first one.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\xFF\xD9", 14);

// What the stand-in answers: the status line and headers as sent (the
// stand-in adds Content-Length and the blank line unless `raw_head`), then
// the body; or it stalls before the status or after the head.
struct Reply {
  std::string status_line = "HTTP/1.1 200 OK";
  std::string body;
  // Sends nothing at all, so the client waits for a status line until its time-out.
  bool stall_before_status = false;
  bool stall_after_head = false;  // announces more body than it sends
  bool raw_head = false;          // status_line is the whole head
};

// The reason phrase is always "Status"; for example, reply(404, "") gives "HTTP/1.1 404 Status",
// so the code under test must go by the number alone.
Reply reply(int status, std::string body) {
  return Reply{"HTTP/1.1 " + std::to_string(status) + " Status", std::move(body)};
}

// A copy of one request as the server saw it, still available after the server stops.
struct Received {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // Returns the first header whose name equals `name` exactly, so callers must pass lower-case
  // names. It returns "<absent>" when there is none, so a missing header never matches an expected
  // empty value.
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return "<absent>";
  }
};

// A stand-in for the cloud function on the tests' loopback server: records
// each request and answers it with `answer`, closing the connection after.
class FunctionStandIn {
public:
  // The lambda holds `this` and a copy of `answer`, so every request on this server gets the same
  // reply.
  explicit FunctionStandIn(Reply answer) : server_([this, answer](const auto& request) { return respond(request, answer); }) {}

  std::string base() const { return server_.base_url(); }
  int port() const { return server_.port(); }

  // Returns a copy taken under the lock, because `respond` may be adding to the list at the same
  // time.
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

private:
  // Records the request first and only then builds the reply, so even a stalled exchange is
  // counted.
  mirvo::testing::Reply respond(const mirvo::testing::ReceivedRequest& request, const Reply& answer) {
    Received seen{.method = request.method, .target = request.target, .body = request.body};
    for (auto [name, value] : request.headers) {
      // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Strips leading spaces only. For an all-space value, find_first_not_of gives npos, which is
      // clamped to the size so substr returns "" rather than throwing.
      seen.headers.emplace_back(name, value.substr(std::min(value.find_first_not_of(' '), value.size())));
    }
    {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(seen));
    }
    using Out = mirvo::testing::Reply;
    Out out{.body = answer.body};
    if (answer.stall_before_status) out.mode = Out::Mode::silent;
    // For example, a 13-byte body that stalls after the head announces Content-Length 113, so the
    // client waits for 100 bytes that never come.
    const std::size_t announced = answer.body.size() + (answer.stall_after_head ? 100 : 0);
    // With raw_head the status line goes out verbatim, so it must carry its own CRLFs and blank
    // line, as the 204 case in HandsOnOnlyAWellFormedReply does.
    out.head = answer.raw_head ? answer.status_line
                               : answer.status_line + "\r\nContent-Length: " + std::to_string(announced) +
                                     "\r\nConnection: close\r\n\r\n";
    // A stalling answer waits for the client to leave; any other ends its
    // connection once sent.
    if (answer.stall_after_head) {
      out.announced_length = announced;
    } else {
      out.framing = Out::Framing::until_close;
    }
    return out;
  }

  // Mutable so that the const `received()` can lock it.
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  // Last: it stops, and ends its calls of `respond`, before the rest goes.
  mirvo::testing::LoopbackServer server_;
};

// Each test gets a fresh temporary folder; `dir_` is initialised from `folder_`, so `folder_` must
// stay declared first.
class ExtractPhotoIds : public ::testing::Test {
protected:

  std::string write_file(const std::string& name, const std::string& bytes) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Passes fixed non-blank credentials so that only the path, address or reply decides the result.
  // The default time-out is PHOTO_ID_REQUEST_TIMEOUT, pinned to 100 s below.
  static std::expected<GeminiIdExtraction, std::string> call(const std::string& path, const std::string& base,
                                                             std::chrono::milliseconds timeout = PHOTO_ID_REQUEST_TIMEOUT) {
    return extract_photo_ids_with_gemini(path, base, "key", "token", timeout);
  }

  mirvo::testing::TemporaryFolder folder_{"mirvo-photo-ids"};
  fs::path dir_ = folder_.path();
};

// The error text, or "" for a success.
std::string error_of(const std::expected<GeminiIdExtraction, std::string>& result) {
  // A success and an error with empty text look the same here, so the tests compare only against
  // non-empty texts.
  return result ? std::string() : result.error();
}

const char* kGoodReply = R"({"ids":["847"],"model":"m"})";

TEST_F(ExtractPhotoIds, PostsThePhotoWithExactlyItsThreeHeaders) {
  // The ids include a duplicate, a padded value and an empty one, and the body has an extra "note"
  // key. The result must keep the ids unchanged and in order, and ignore the unknown key.
  FunctionStandIn function(reply(200, R"({"model":"gemini-x","ids":["847"," 12 ","847",""],"note":{"a":1}})"));
  auto path = write_file("IMG_1.JPG", kJpeg);

  // Surrounding whitespace is trimmed from the base, key and token, and trailing slashes are
  // dropped from the base, as the target and headers checked below show.
  auto result = extract_photo_ids_with_gemini(path, " \t" + function.base() + "///\n ", "  pk-1 ", "\tjwt.a.b  ");

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->ids, (std::vector<std::string>{"847", " 12 ", "847", ""}));
  EXPECT_EQ(result->model, "gemini-x");
  auto requests = function.received();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/functions/v1/extract-photo-ids");
  EXPECT_EQ(request.header("apikey"), "pk-1");
  EXPECT_EQ(request.header("authorization"), "Bearer jwt.a.b");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // Besides the transport's own Host, Accept and Content-Length, nothing else.
  std::multiset<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  // A multiset, so a header sent twice would show up as an extra entry.
  EXPECT_EQ(names, (std::multiset<std::string>{"accept", "apikey", "authorization", "content-length", "content-type",
                                               "host"}));
  // The body must equal the writer's output and also the fixed literal, which pins key order and
  // the absence of spaces.
  EXPECT_EQ(request.body, write_photo_id_request(kJpeg, "image/jpeg"));
  EXPECT_EQ(request.body, R"({"imageBase64":"/9j/4AAQSkZJRgAB/9k=","mimeType":"image/jpeg"})");
}

TEST_F(ExtractPhotoIds, ChoosesTheTypeFromTheExtensionAlone) {
  const struct {
    const char* name;
    const char* type;  // nullptr: refused
  } cases[] = {
      {"IMG_1.JPG", "image/jpeg"}, {"scan.tar.png", "image/png"}, {"x.Heic", "image/heic"},
      {"note.gif", nullptr},       {"note", nullptr},             {".jpg", nullptr},
  };
  // Every file holds the same JPEG bytes, so the type can come only from the name. Each case gets
  // its own server, so an empty request list belongs to that case alone.
  for (const auto& c : cases) {
    FunctionStandIn function(reply(200, kGoodReply));
    auto result = call(write_file(c.name, kJpeg), function.base());
    auto requests = function.received();
    if (c.type == nullptr) {
      EXPECT_EQ(error_of(result), kWrongType) << c.name;
      EXPECT_TRUE(requests.empty()) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
      ASSERT_EQ(requests.size(), 1u) << c.name;
      // The mimeType is read back from the JSON that was actually sent.
      EXPECT_EQ(json::parse_strict(requests[0].body).value()["mimeType"], c.type) << c.name;
    }
  }
}

TEST_F(ExtractPhotoIds, TestsTheFileBeforeAnythingElse) {
  // A directory, a missing path and a FIFO named .jpg all give kNotAFile even with the invalid
  // address "no address". Opening a FIFO for reading would block with no writer, so it must be
  // refused before it is read.
  fs::create_directories(dir_ / "folder.jpg");
  ::mkfifo((dir_ / "pipe.jpg").c_str(), 0600);
  for (auto path : {dir_ / "folder.jpg", dir_ / "missing.jpg", dir_ / "pipe.jpg"}) {
    EXPECT_EQ(error_of(extract_photo_ids_with_gemini(path.string(), "no address", "", "")), kNotAFile) << path;
  }
  // The path is used as given: blanks around it are part of the name.
  auto path = write_file("a.jpg", kJpeg);
  // The leading blank makes this a different name, and no file has it.
  EXPECT_EQ(error_of(call(" " + path, "https://x.example")), kNotAFile);
  // A NUL byte ends no path early: the whole text names no file.
  EXPECT_EQ(error_of(call(path + std::string(1, '\0') + "/x.png", "no address")), kNotAFile);
  // A link is followed; its own name gives the type.
  fs::create_symlink(path, dir_ / "link.png");
  // The link is named .png and its target .jpg. Reaching kBadAddress shows that the file and type
  // checks passed, so the link's own name chose the type.
  EXPECT_EQ(error_of(call((dir_ / "link.png").string(), "no address")), kBadAddress);
}

TEST_F(ExtractPhotoIds, SizeLimitHoldsToTheByte) {
  // Each byte is i*7 cut to a char, giving a varying, non-text pattern that the Base64 comparison
  // below checks in full.
  std::string at_limit(MAX_PHOTO_BYTES, '\0');
  for (std::size_t i = 0; i < at_limit.size(); ++i) at_limit[i] = static_cast<char>(i * 7);
  // 15'728'640 is 15 × 1024 × 1024.
  ASSERT_EQ(at_limit.size(), 15'728'640u);
  {
    FunctionStandIn function(reply(200, kGoodReply));
    auto result = call(write_file("limit.jpg", at_limit), function.base());
    ASSERT_TRUE(result.has_value()) << result.error();
    auto requests = function.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, write_photo_id_request(at_limit, "image/jpeg"));
  }
  {
    FunctionStandIn function(reply(200, kGoodReply));
    // One byte over the limit is refused, and nothing is sent.
    auto result = call(write_file("over.jpg", at_limit + "x"), function.base());
    EXPECT_EQ(error_of(result), kTooBig);
    EXPECT_TRUE(function.received().empty());
  }
}

TEST_F(ExtractPhotoIds, RefusesOversizeBeforeReading) {
  // A sparse file of 16 GiB: reading it would take long and hold it all.
  auto path = dir_ / "huge.jpg";
  { std::ofstream(path, std::ios::binary) << ""; }
  // 16 << 30 is 17,179,869,184 bytes. The file is sparse, so it takes almost no disk, yet its size
  // alone must trigger kTooBig.
  fs::resize_file(path, std::uintmax_t{16} << 30);
  EXPECT_EQ(error_of(call(path.string(), "https://x.example")), kTooBig);
}

TEST_F(ExtractPhotoIds, ReportsAFailedRead) {
  // /proc/self/mem is a regular file of size 0 whose read at offset 0 fails.
  auto link = dir_ / "mem.jpg";
  // The file's size of 0 passes the size check, so the failure comes from the read itself. The
  // text is photo_read_error applied to the OS description and number.
  fs::create_symlink("/proc/self/mem", link);
  FunctionStandIn function(reply(200, kGoodReply));
  EXPECT_EQ(error_of(call(link.string(), function.base())),
            "Fotoğraf okunamadı: Input/output error (os error 5)");
  EXPECT_TRUE(function.received().empty());
}

TEST_F(ExtractPhotoIds, AcceptsTheAddressFormsTheRuleAllows) {
  FunctionStandIn function(reply(200, kGoodReply));
  auto port = std::to_string(function.port());
  auto path = write_file("a.jpg", kJpeg);
  const struct {
    std::string base;
    std::string target;
  } cases[] = {
      {"  http://127.0.0.1:" + port + "//// ", "/functions/v1/extract-photo-ids"},
      {"\u00a0HTTP://127.0.0.1:" + port + "\u3000", "/functions/v1/extract-photo-ids"},
      {"http://localhost:" + port, "/functions/v1/extract-photo-ids"},
      {"http://LocalHost:" + port + "/", "/functions/v1/extract-photo-ids"},
      {"http://0x7f.1:" + port, "/functions/v1/extract-photo-ids"},
      {"http://127.1:" + port, "/functions/v1/extract-photo-ids"},
      {"http://2130706433:" + port, "/functions/v1/extract-photo-ids"},
      {"http://127.0.0.1:" + port + "/base/", "/base/functions/v1/extract-photo-ids"},
      // The standard reads "\" as a path separator, so the host stays 127.0.0.1.
      {"http://127.0.0.1:" + port + "\\@example.invalid", "/@example.invalid/functions/v1/extract-photo-ids"},
  };
  // One server serves all cases, so each check compares against the count taken before the call.
  for (const auto& c : cases) {
    auto before = function.received().size();
    auto result = call(path, c.base);
    EXPECT_TRUE(result.has_value()) << c.base << ": " << error_of(result);
    auto requests = function.received();
    ASSERT_EQ(requests.size(), before + 1) << c.base;
    // The target shows that trailing slashes collapse and that a base path is kept in front of the
    // function path.
    EXPECT_EQ(requests.back().target, c.target) << c.base;
  }
}

TEST_F(ExtractPhotoIds, RefusesOtherAddressForms) {
  FunctionStandIn function(reply(200, kGoodReply));
  auto port = std::to_string(function.port());
  auto path = write_file("a.jpg", kJpeg);
  const struct {
    std::string base;
    const std::string& error;
  } cases[] = {
      {"", kBadAddress},
      {"   ", kBadAddress},
      {"project.example.co", kBadAddress},
      {"127.0.0.1:" + port, kBadAddress},
      {"https://", kBadAddress},
      {"http://127.0.0.1:99999", kBadAddress},
      {"http://256.0.0.1", kBadAddress},
      {"http://[::1]:" + port, kNeedsHttps},
      {"http://127.0.0.2:" + port, kNeedsHttps},
      {"http://localhost.:" + port, kNeedsHttps},
      {"http://project.example.co", kNeedsHttps},
      {"ws://project.example.co", kNeedsHttps},
      {"localhost:" + port, kNeedsHttps},
      {"http://localhost@example.invalid", kNeedsHttps},
  };
  // No request may arrive for any case, which is checked once after the loop.
  for (const auto& c : cases) EXPECT_EQ(error_of(call(path, c.base)), c.error) << c.base;
  EXPECT_TRUE(function.received().empty());
}

TEST_F(ExtractPhotoIds, NeedsAKeyAndAToken) {
  FunctionStandIn function(reply(200, kGoodReply));
  auto path = write_file("a.jpg", kJpeg);
  // Key or token blank after trimming, including U+2003 and a newline, gives kNoSession.
  EXPECT_EQ(error_of(extract_photo_ids_with_gemini(path, function.base(), " \t ", "token")), kNoSession);
  EXPECT_EQ(error_of(extract_photo_ids_with_gemini(path, function.base(), "key", "\u2003\n")), kNoSession);
  EXPECT_EQ(error_of(extract_photo_ids_with_gemini(path, function.base(), "", "")), kNoSession);
  // A value that cannot travel in a header never reaches the wire.
  EXPECT_EQ(error_of(extract_photo_ids_with_gemini(path, function.base(), "key", "a\r\nX-Extra: 1")), kUnreachable);
  EXPECT_EQ(error_of(extract_photo_ids_with_gemini(path, function.base(), "k\r\nX-Extra: 1", "token")), kUnreachable);
  EXPECT_EQ(error_of(extract_photo_ids_with_gemini(path, function.base(), "k\nX-Extra: 1", "token")), kUnreachable);
  EXPECT_TRUE(function.received().empty());
}

TEST_F(ExtractPhotoIds, HttpsPassesTheRuleAndAnUnreachableServiceIsReported) {
  // Port 1 on a loopback address refuses the connection at once.
  EXPECT_EQ(error_of(call(write_file("a.jpg", kJpeg), "https://127.0.0.2:1")), kUnreachable);
}

TEST_F(ExtractPhotoIds, ChoosesTheFailureTextFromStatusAndCode) {
  // The order of precedence runs 401, then 413 or code image_too_large, then 429 or code
  // daily_limit_reached, then 503 or code service_not_configured, and anything else is generic.
  // Codes match case-sensitively, and a duplicated "error" key makes the body unreadable, leaving
  // 500 with no code. A one-string array counts as a code.
  const struct {
    int status;
    std::string body;
    const std::string& message;
  } cases[] = {
      {401, R"({"error":"daily_limit_reached"})", kExpired},
      {413, "", kTooLarge},
      {400, R"({"error":"image_too_large"})", kTooLarge},
      {429, R"({"error":"image_too_large"})", kTooLarge},
      {429, "", kDailyLimit},
      {503, R"({"error":"daily_limit_reached"})", kDailyLimit},
      {500, R"({"error":"service_not_configured","message":"x"})", kNotReady},
      {503, "", kNotReady},
      {404, "<html><body>Not Found</body></html>", kGeneric},
      {500, R"({"error":"Daily_Limit_Reached"})", kGeneric},
      {500, R"({"error":"image_too_large","error":"x"})", kGeneric},
      {400, R"(["image_too_large"])", kTooLarge},
      {302, "", kGeneric},
  };
  auto path = write_file("a.jpg", kJpeg);
  for (const auto& c : cases) {
    FunctionStandIn function(reply(c.status, c.body));
    EXPECT_EQ(error_of(call(path, function.base())), c.message) << c.status << " " << c.body;
    // Exactly one request per case: the 302 is not followed and no failure is retried.
    EXPECT_EQ(function.received().size(), 1u);
  }
}

TEST_F(ExtractPhotoIds, HandsOnOnlyAWellFormedReply) {
  auto path = write_file("a.jpg", kJpeg);
  {
    // An empty id list is valid, and writing the result gives back the same JSON, ids before
    // model.
    FunctionStandIn function(reply(200, R"({"ids":[],"model":"m"})"));
    auto result = call(path, function.base());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->ids.empty());
    EXPECT_EQ(json::dump(write_id_extraction(*result)), R"({"ids":[],"model":"m"})");
  }
  {
    // 201 counts as success, and the two-element array form [ids, model] is accepted.
    FunctionStandIn function(reply(201, R"([["5","6"],"m2"])"));
    auto result = call(path, function.base());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->ids, (std::vector<std::string>{"5", "6"}));
  }
  // A missing model, a numeric id, trailing text, HTML, deep nesting and an empty 204 body must
  // all give kInvalidReply.
  std::vector<Reply> invalid = {
      reply(200, R"({"ids":["847"]})"),
      reply(200, R"({"ids":[847],"model":"m"})"),
      reply(200, R"({"ids":["847"],"model":"m"} trailing)"),
      reply(200, "<html></html>"),
      // Nesting far past the reader's limit: refused, and the process lives.
      reply(200, R"({"ids":)" + std::string(60'000, '[') + std::string(60'000, ']') + R"(,"model":"m"})"),
      Reply{"HTTP/1.1 204 No Content\r\n\r\n", "", false, false, true},
  };
  for (const auto& answer : invalid) {
    FunctionStandIn function(answer);
    EXPECT_EQ(error_of(call(path, function.base())), kInvalidReply) << answer.status_line << answer.body;
  }
}

TEST_F(ExtractPhotoIds, EndsAStalledExchangeAtTheTimeOut) {
  auto path = write_file("a.jpg", kJpeg);
  // A stall before the status counts as unreachable. After the head, a 200 leaves a cut body that
  // cannot be read, and an error status is judged by its number alone.
  const struct {
    Reply answer;
    const std::string& message;
  } cases[] = {
      {Reply{.stall_before_status = true}, kUnreachable},
      {Reply{.status_line = "HTTP/1.1 200 OK", .body = R"({"ids":["1"],)", .stall_after_head = true}, kInvalidReply},
      // The partial body's code is not used: 429 without a code is the daily limit.
      {Reply{.status_line = "HTTP/1.1 429 Too Many", .body = R"({"error":"image_too_large"})", .stall_after_head = true},
       kDailyLimit},
      {Reply{.status_line = "HTTP/1.1 500 Oops", .body = "", .stall_after_head = true}, kGeneric},
  };
  for (const auto& c : cases) {
    FunctionStandIn function(c.answer);
    auto started = std::chrono::steady_clock::now();
    // A 1.5 s time-out keeps each stalled case short while still showing that the limit was waited
    // out.
    auto result = call(path, function.base(), 1500ms);
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error_of(result), c.message) << c.answer.status_line;
    // curl keeps its time-out in whole milliseconds and may end up to one early.
    EXPECT_GE(elapsed, 1499ms);
    // The request was recorded even though no full reply came.
    EXPECT_EQ(function.received().size(), 1u);
  }
}

TEST(PhotoIdsEndpoint, AppendsTheFunctionPath) {
  // The scheme and host keep their case; only the fixed path is appended.
  EXPECT_EQ(photo_ids_endpoint("https://p.example.co"), "https://p.example.co/functions/v1/extract-photo-ids");
  EXPECT_EQ(photo_ids_endpoint("HTTP://127.0.0.1:54321"), "HTTP://127.0.0.1:54321/functions/v1/extract-photo-ids");
  EXPECT_EQ(PHOTO_ID_REQUEST_TIMEOUT, 100s);
  EXPECT_EQ(MAX_PHOTO_BYTES, 15'728'640u);
}

TEST(PhotoIdsErrorTexts, NameTheFailedStep) {
  // Each helper puts its detail after a fixed prefix, or returns a fixed text.
  EXPECT_EQ(photo_read_error("Permission denied (os error 13)"), "Fotoğraf okunamadı: Permission denied (os error 13)");
  EXPECT_EQ(service_address_error(), "Mirvo servis adresi geçersiz.");
  EXPECT_EQ(client_build_error("out of memory"), "Mirvo bağlantısı hazırlanamadı: out of memory");
}

}  // namespace
}  // namespace mirvo::photo_ids
