/*
 * Table-driven tests of the pure photo-id helpers: the extension-to-type rule, the status-and-code
 * error table, the readers for success and error bodies, and the two writers. Nothing touches
 * files or the network; each case compares one result with an exact expected value.
 */
#include "photo_ids/photo_id_records.hpp"

#include <gtest/gtest.h>

#include "photo_ids/image_mime_types.hpp"
#include "photo_ids/service_error_messages.hpp"

namespace mirvo::photo_ids {
namespace {

// These texts must match those in the end-to-end test, since both pin the same production strings.
const std::string kExpired = "Mirvo oturumunuzun süresi dolmuş. Çıkış yapıp yeniden giriş yapın.";
const std::string kTooLarge = "Görsel işleme sınırını aşıyor. Daha küçük bir görüntü seçin.";
const std::string kDailyLimit =
    "Bugünkü görsel okuma limitine ulaşıldı. Yarın yeniden deneyin veya planınızı yükseltin.";
const std::string kNotReady = "Mirvo görsel okuma hizmeti şu anda hazır değil. Lütfen daha sonra yeniden deneyin.";
const std::string kGeneric = "Mirvo görsel okuma hizmeti isteği tamamlayamadı. Lütfen yeniden deneyin.";

// The type comes from the final extension of the last path component, matched case-insensitively
// in ASCII. A trailing slash is skipped, and "..jpg" has the base ".", so it counts. ".jpg" has no
// extension, and neither does a name ending in a dot. A non-UTF-8 name and full-width letters get
// no type.
TEST(ImageMimeType, ChoosesByTheNamesExtensionOnly) {
  const struct {
    const char* path;
    std::optional<std::string_view> type;
  } cases[] = {
      {"/p/IMG_1.JPG", "image/jpeg"},
      {"/p/a.jpeg", "image/jpeg"},
      {"/p/a.JpEg", "image/jpeg"},
      {"/p/scan.tar.png", "image/png"},
      {"/p/x.webp", "image/webp"},
      {"/p/x.HEIC", "image/heic"},
      {"/p/x.heif", "image/heif"},
      {"..jpg", "image/jpeg"},
      {"/p/dir.png/", "image/png"},
      {"/p/note.gif", std::nullopt},
      {"/p/note", std::nullopt},
      {"/p/.jpg", std::nullopt},
      {"/p/note.", std::nullopt},
      {"/p/note.jpg.", std::nullopt},
      {"/p/a.jpg/note", std::nullopt},
      {"/p/\xff.jpg", std::nullopt},
      {"/p/x.jp g", std::nullopt},
      {"/p/x.ｊpg", std::nullopt},  // full-width letters are no ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(image_mime_type(c.path), c.type) << c.path;
}

// The rows are tried in this order: 401, then 413 or image_too_large, then 429 or
// daily_limit_reached, then 503 or service_not_configured, then generic. So {503, image_too_large}
// gives kTooLarge, and a padded, empty or differently-cased code matches nothing.
TEST(ServiceErrorMessage, FirstMatchingRowWins) {
  const struct {
    std::uint16_t status;
    std::optional<std::string_view> code;
    const std::string& message;
  } cases[] = {
      {401, std::nullopt, kExpired},
      {401, "daily_limit_reached", kExpired},
      {401, "image_too_large", kExpired},
      {413, std::nullopt, kTooLarge},
      {413, "service_not_configured", kTooLarge},
      {400, "image_too_large", kTooLarge},
      {429, "image_too_large", kTooLarge},
      {503, "image_too_large", kTooLarge},
      {429, std::nullopt, kDailyLimit},
      {503, "daily_limit_reached", kDailyLimit},
      {500, "daily_limit_reached", kDailyLimit},
      {429, "service_not_configured", kDailyLimit},
      {503, std::nullopt, kNotReady},
      {500, "service_not_configured", kNotReady},
      {404, std::nullopt, kGeneric},
      {500, "Image_Too_Large", kGeneric},
      {500, "image_too_large ", kGeneric},
      {400, "", kGeneric},
      {302, std::nullopt, kGeneric},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service_error_message(c.status, c.code), c.message) << c.status << " " << c.code.value_or("-");
  }
}

// Whitespace around the value (space, CR, LF, tab) is allowed, key order is free, extra keys are
// ignored, and the ids are kept exactly.
TEST(GeminiIdExtractionReader, KeepsTheValuesAsTheyCame) {
  auto object = read_gemini_id_extraction(R"( {"model":"m","ids":["847"," 12 ","847",""],"extra":{"a":[1]}} )");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->ids, (std::vector<std::string>{"847", " 12 ", "847", ""}));
  EXPECT_EQ(object->model, "m");

  auto array = read_gemini_id_extraction("\r\n\t[[\"1\",\"2\"],\"gemini\"]\n");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->ids, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(array->model, "gemini");

  auto empty = read_gemini_id_extraction(R"({"ids":[],"model":"m"})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->ids.empty());
}

// The reader refuses missing or null fields, wrong types, a duplicate key, the wrong array length,
// bare scalars, trailing text or a second value, a byte-order mark, non-UTF-8 bytes, a form feed
// (not JSON whitespace) and empty input.
TEST(GeminiIdExtractionReader, RefusesEveryOtherShape) {
  for (const char* body : {
           R"({"ids":["847"]})",
           R"({"model":"m"})",
           R"({"ids":[847],"model":"m"})",
           R"({"ids":["1",null],"model":"m"})",
           R"({"ids":null,"model":"m"})",
           R"({"ids":["1"],"model":null})",
           R"({"ids":"847","model":"m"})",
           R"({"ids":["1"],"model":5})",
           R"({"ids":["1"],"model":"m","ids":["2"]})",
           R"([["1"]])",
           R"([["1"],"m","x"])",
           R"("847")",
           R"(null)",
           R"({"ids":["1"],"model":"m"} x)",
           R"({"ids":["1"],"model":"m"}{})",
           "\xEF\xBB\xBF{\"ids\":[\"1\"],\"model\":\"m\"}",
           "{\"ids\":[\"\xff\"],\"model\":\"m\"}",
           "\f{\"ids\":[],\"model\":\"m\"}",
           "",
       }) {
    EXPECT_FALSE(read_gemini_id_extraction(body).has_value()) << body;
  }
}

// A readable body is an object whose "error" is a string, null or absent, or an array of one
// string. Null or absent give no code. A number, a duplicate key, two strings or non-JSON make the
// body unreadable.
TEST(ServiceErrorReader, ReadsTheOptionalCode) {
  const struct {
    const char* body;
    bool readable;
    std::optional<std::string> code;
  } cases[] = {
      {R"({"error":"daily_limit_reached","message":"x"})", true, "daily_limit_reached"},
      {R"(["image_too_large"])", true, "image_too_large"},
      {R"({"error":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"error":429})", false, std::nullopt},
      {R"({"error":"a","error":"b"})", false, std::nullopt},
      {R"(["a","b"])", false, std::nullopt},
      {"<html>Not Found</html>", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_service_error(c.body);
    EXPECT_EQ(read.has_value(), c.readable) << c.body;
    if (read) EXPECT_EQ(read->error, c.code) << c.body;
  }
}

// ids always come before model, and a default value writes an empty array and an empty string.
TEST(IdExtractionWriter, WritesIdsThenModel) {
  GeminiIdExtraction extraction{{"847", " 12", "847"}, "m"};
  EXPECT_EQ(json::dump(write_id_extraction(extraction)), R"({"ids":["847"," 12","847"],"model":"m"})");
  EXPECT_EQ(json::dump(write_id_extraction({})), R"({"ids":[],"model":""})");
}

TEST(PhotoIdRequestWriter, WritesCompactStandardBase64) {
  // 0xFB 0xFF 0xBF encodes to "+/+/": the standard alphabet, not the URL-safe one.
  std::string image("\xFB\xFF\xBF\x00\x61", 5);
  auto body = write_photo_id_request(image, "image/png");
  EXPECT_EQ(body, R"({"imageBase64":"+/+/AGE=","mimeType":"image/png"})");
  // The same text as the JSON writer gives for {"imageBase64", "mimeType"}.
  json::Json expected = json::Json::object();
  expected["imageBase64"] = "+/+/AGE=";
  expected["mimeType"] = "image/png";
  // Matching the generic writer pins the key order and the absence of spaces.
  EXPECT_EQ(body, json::dump(expected));
  // An empty image encodes to an empty string with no padding.
  EXPECT_EQ(write_photo_id_request("", "image/jpeg"), R"({"imageBase64":"","mimeType":"image/jpeg"})");
}

}  // namespace
}  // namespace mirvo::photo_ids
