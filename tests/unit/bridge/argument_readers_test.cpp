/*
 * Tests for the bridge's argument readers. Each reader takes a call body (parsed JSON or raw
 * bytes), a command name and a key, and gives either the value or a refusal of the form "invalid
 * args `key` for command `name`: detail". The detail comes from a fixed vocabulary: a missing
 * required key, an invalid type naming the found value and the expected kind, an invalid length,
 * or a missing field. read_list_arg reads a list with a reader for each element, and one bad
 * element fails the whole list. ArgumentReader reads several keys in turn and keeps only the first
 * refusal.
 */
#include "bridge/argument_readers.hpp"

#include <gtest/gtest.h>

#include "gallery/gallery_cache_photo.hpp"
#include "raw/raw_match.hpp"

namespace mirvo::bridge {
namespace {

// parse_strict's result is unwrapped with value(), which throws and ends the test if the literal
// is not valid JSON.
CallBody body(const char* text) {
  return json::parse_strict(text).value();
}

// The two record lists, read as the command table reads them.
ArgResult<std::vector<raw::RawMatch>> read_raw_match_list_arg(const CallBody& body, std::string_view command,
                                                              std::string_view key) {
  // Each element goes through raw::read_raw_match; the list reader puts the key and command in
  // front of that reader's detail.
  return read_list_arg<raw::RawMatch>(body, command, key, raw::read_raw_match);
}
ArgResult<std::vector<gallery::GalleryCachePhoto>> read_gallery_photo_list_arg(const CallBody& body,
                                                                               std::string_view command,
                                                                               std::string_view key) {
  return read_list_arg<gallery::GalleryCachePhoto>(body, command, key, gallery::read_gallery_cache_photo);
}

TEST(ArgumentReaders, ReadsPresentValuesAndIgnoresOtherKeys) {
  // Keys that are not asked for, such as extra, are ignored rather than refused.
  auto b = body(R"({"sourceDirectory":"/r","extra":1,"names":["a","b"],"parentId":"p"})");
  EXPECT_EQ(read_string_arg(b, "scan_raws", "sourceDirectory").value(), "/r");
  EXPECT_EQ(read_string_list_arg(b, "scan_raws", "names").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_optional_string_arg(b, "list_google_drive_folders", "parentId").value(), "p");
}

TEST(ArgumentReaders, OptionalIsAbsentWhenMissingOrNull) {
  // For the optional reader, a missing key and an explicit null both give nullopt; read_string_arg
  // instead treats null as a type error.
  EXPECT_EQ(read_optional_string_arg(body("{}"), "list_google_drive_folders", "parentId").value(), std::nullopt);
  EXPECT_EQ(read_optional_string_arg(body(R"({"parentId":null})"), "list_google_drive_folders", "parentId").value(),
            std::nullopt);
}

TEST(ArgumentReaders, FailureTexts) {
  // The first two cases show that a body which is not an object, here an array, gives the same
  // missing-key text as an empty object.
  struct Case {
    const char* body;
    const char* key;
    const char* error;
  } cases[] = {
      {"{}", "sourceDirectory",
       "invalid args `sourceDirectory` for command `scan_raws`: command scan_raws missing required key sourceDirectory"},
      {"[1]", "sourceDirectory",
       "invalid args `sourceDirectory` for command `scan_raws`: command scan_raws missing required key sourceDirectory"},
      {R"({"sourceDirectory":null})", "sourceDirectory",
       "invalid args `sourceDirectory` for command `scan_raws`: invalid type: null, expected a string"},
      {R"({"sourceDirectory":5})", "sourceDirectory",
       "invalid args `sourceDirectory` for command `scan_raws`: invalid type: integer `5`, expected a string"},
      {R"({"sourceDirectory":["a"]})", "sourceDirectory",
       "invalid args `sourceDirectory` for command `scan_raws`: invalid type: a sequence, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_string_arg(body(c.body), "scan_raws", c.key).error(), c.error) << c.body;
  }
  // A single non-string element fails the whole string list, and the refusal names that element's
  // value.
  EXPECT_EQ(read_string_list_arg(body(R"({"selectedBaseFilenames":["a",1]})"), "scan_raws", "selectedBaseFilenames")
                .error(),
            "invalid args `selectedBaseFilenames` for command `scan_raws`: invalid type: integer `1`, expected a string");
  // A plain string where a list belongs is quoted, with its value, in the refusal.
  EXPECT_EQ(read_string_list_arg(body(R"({"selectedBaseFilenames":"a"})"), "scan_raws", "selectedBaseFilenames").error(),
            "invalid args `selectedBaseFilenames` for command `scan_raws`: invalid type: string \"a\", expected a "
            "sequence");
  EXPECT_EQ(read_optional_string_arg(body(R"({"parentId":5})"), "list_google_drive_folders", "parentId").error(),
            "invalid args `parentId` for command `list_google_drive_folders`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(read_optional_string_arg(body(R"({"parentId":[]})"), "list_google_drive_folders", "parentId").error(),
            "invalid args `parentId` for command `list_google_drive_folders`: invalid type: a sequence, expected a "
            "string");
}

// A 100 MB text where a list is expected is named by its start, not whole.
TEST(ArgumentReaders, AHugeArgumentIsQuotedByItsStart) {
  // CallBody holds a json::Json alternative; std::get reaches it so the key can be filled in
  // directly.
  CallBody call = json::Json::object();
  json::Json& args = std::get<json::Json>(call);
  args["matches"] = std::string(100'000'000, 'p');
  auto refusal = read_raw_match_list_arg(call, "copy_raws", "matches");
  ASSERT_FALSE(refusal.has_value());
  // The quoted text is cut to its first 200 characters, followed by an ellipsis and the full byte
  // count. This keeps the refusal a few hundred bytes long whatever the size of the argument.
  EXPECT_EQ(refusal.error(), "invalid args `matches` for command `copy_raws`: invalid type: string \"" +
                                 std::string(200, 'p') + "… (100000000 bytes)\", expected a sequence");
  // So is a huge element of the wrong shape.
  args["matches"] = json::Json::array();
  args["matches"].push_back(std::string(100'000'000, 'p'));
  // A huge element inside the list is cut the same way, so the refusal stays under 400 bytes.
  EXPECT_LT(read_raw_match_list_arg(call, "copy_raws", "matches").error().size(), 400u);
}

// After the first failure nothing more is read: later keys, good or bad, give
// empty values, and the refusal stays the first one's.
TEST(ArgumentReaders, ARecordIsReadUpToItsFirstFailure) {
  auto b = body(R"({"email":"e","clientId":5,"clientSecret":7,"parentId":"p"})");
  // The reader keeps the body and the command name; every later read goes through the same refusal
  // state.
  ArgumentReader in(b, "list_google_drive_folders");
  EXPECT_EQ(in.string("email"), "e");
  EXPECT_EQ(in.refusal(), std::nullopt);
  // clientId holds 5, so this read fails, records the refusal, and returns an empty string.
  EXPECT_EQ(in.string("clientId"), "");
  // clientSecret's 7 is not read, so it neither replaces nor adds to clientId's refusal.
  EXPECT_EQ(in.string("clientSecret"), "");
  // parentId is a good string, yet after the failure the read still gives nullopt.
  EXPECT_EQ(in.optional_string("parentId"), std::nullopt);
  EXPECT_EQ(in.refusal(), "invalid args `clientId` for command `list_google_drive_folders`: invalid type: integer "
                          "`5`, expected a string");
}

TEST(ArgumentReaders, BytesPayloadFailsEveryReader) {
  // The RawBytes alternative: a body carrying bytes instead of JSON.
  CallBody bytes = RawBytes{1, 2, 3};
  const char* text =
      "invalid args `sourceDirectory` for command `scan_raws`: command scan_raws expected a value for key "
      "sourceDirectory but the IPC call used a bytes payload";
  EXPECT_EQ(read_string_arg(bytes, "scan_raws", "sourceDirectory").error(), text);
  // The optional reader refuses as well; a bytes payload is not read as an absent key.
  EXPECT_EQ(read_optional_string_arg(bytes, "scan_raws", "sourceDirectory").error(), text);
}

TEST(ArgumentReaders, RawMatchListReadsBothFormsAndFailsOnOneBadElement) {
  // A RawMatch is accepted either as an object with baseFilename and rawPath, or as a two-element
  // array in that order, and both forms may mix within one list.
  auto good = read_raw_match_list_arg(
      body(R"({"matches":[{"baseFilename":"a","rawPath":"/r/a.cr2"},["b","/r/b.nef"]]})"), "copy_raws", "matches");
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[1].base_filename, "b");
  EXPECT_EQ((*good)[1].raw_path, "/r/b.nef");

  // Cases in order: a missing field, a wrong element type, a wrong array length, a wrong field
  // type, and a map where the list belongs.
  struct Case {
    const char* body;
    const char* detail;
  } cases[] = {
      {R"({"matches":[{"baseFilename":"a"}]})", "missing field `rawPath`"},
      {R"({"matches":[{"baseFilename":"a","rawPath":"/x"},5]})", "invalid type: integer `5`, expected struct RawMatch"},
      {R"({"matches":[["a"]]})", "invalid length 1, expected struct RawMatch with 2 elements"},
      {R"({"matches":[{"baseFilename":1,"rawPath":"/x"}]})", "invalid type: integer `1`, expected a string"},
      {R"({"matches":{}})", "invalid type: a map, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_raw_match_list_arg(body(c.body), "copy_raws", "matches").error(),
              std::string("invalid args `matches` for command `copy_raws`: ") + c.detail)
        << c.body;
  }
}

TEST(ArgumentReaders, GalleryCachePhotoListFailsOnOneBadElement) {
  // GalleryCachePhoto takes the same two forms: {id, mimeType}, or [id, mimeType].
  auto good = read_gallery_photo_list_arg(body(R"({"photos":[{"id":"f1","mimeType":"image/jpeg"},["f2","image/png"]]})"),
                                          "prepare_gallery_cache", "photos");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)[1].mime_type, "image/png");

  // A null element and a three-element array are refused in the same wording as for RawMatch, with
  // the struct's name filled in.
  struct Case {
    const char* body;
    const char* detail;
  } cases[] = {
      {R"({"photos":[{"id":"f1"}]})", "missing field `mimeType`"},
      {R"({"photos":[{"id":"f1","mimeType":"image/png"},null]})",
       "invalid type: null, expected struct GalleryCachePhoto"},
      {R"({"photos":[["f1","image/png","x"]]})", "invalid length 3, expected struct GalleryCachePhoto with 2 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_gallery_photo_list_arg(body(c.body), "prepare_gallery_cache", "photos").error(),
              std::string("invalid args `photos` for command `prepare_gallery_cache`: ") + c.detail)
        << c.body;
  }
}

}  // namespace
}  // namespace mirvo::bridge
