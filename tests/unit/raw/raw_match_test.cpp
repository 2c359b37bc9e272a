/*
 * Tests read_raw_match, which turns one JSON value into a RawMatch, and write_raw_match, which
 * turns a RawMatch back into JSON. Reading accepts two forms. One is an object whose exact-case
 * keys baseFilename and rawPath are strings, with other keys ignored. The other is a two-element
 * array in that same order. Any other input fails with a single text naming the first problem met.
 * json::read_list applies the reader to each element. The write test checks key order and a round
 * trip.
 */
#include "raw/raw_match.hpp"

#include <gtest/gtest.h>

#include "support/json.hpp"

namespace mirvo::raw {
namespace {

// value() is taken unchecked, so each literal here must be valid JSON or the call throws instead
// of testing the reader.
json::Json parse(const char* text) { return json::parse_strict(text).value(); }

TEST(ReadRawMatch, AcceptsObjectAndPairForms) {
  // Keys compare case-sensitively, so the integer under "RawPath" and the unknown "extra" array
  // are skipped rather than failing the read.
  auto object = read_raw_match(parse(R"({"rawPath":"/s/a.ARW","extra":[1],"baseFilename":"a","RawPath":5})"));
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->base_filename, "a");
  EXPECT_EQ(object->raw_path, "/s/a.ARW");
  auto pair = read_raw_match(parse(R"(["b","/s/b.cr3"])"));
  ASSERT_TRUE(pair.has_value()) << pair.error();
  EXPECT_EQ(pair->base_filename, "b");
  EXPECT_EQ(pair->raw_path, "/s/b.cr3");
}

// Wrong types are reported in the order keys appear, before any missing-field check: {"rawPath":5}
// names the integer, not the absent baseFilename. Arrays check each element's type before the
// surplus: [5,"/x","c"] reports the integer, not the length 3.
TEST(ReadRawMatch, ReportsTheFirstProblemInReadingOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"rawPath":5})", "invalid type: integer `5`, expected a string"},
      {R"({"baseFilename":null,"rawPath":true})", "invalid type: null, expected a string"},
      {R"({"rawPath":[],"baseFilename":"a"})", "invalid type: a sequence, expected a string"},
      {R"({"rawPath":"/x"})", "missing field `baseFilename`"},
      {R"({})", "missing field `baseFilename`"},
      {R"({"baseFilename":"a"})", "missing field `rawPath`"},
      {R"({"basefilename":"a","rawpath":"/x"})", "missing field `baseFilename`"},
      {R"(["a"])", "invalid length 1, expected struct RawMatch with 2 elements"},
      {R"([])", "invalid length 0, expected struct RawMatch with 2 elements"},
      {R"(["a","/x","c"])", "invalid length 3, expected fewer elements in array"},
      {R"([5,"/x","c"])", "invalid type: integer `5`, expected a string"},
      {R"(["a",{}])", "invalid type: a map, expected a string"},
      {R"(null)", "invalid type: null, expected struct RawMatch"},
      {R"("a")", "invalid type: string \"a\", expected struct RawMatch"},
      {R"(7)", "invalid type: integer `7`, expected struct RawMatch"},
      {R"(false)", "invalid type: boolean `false`, expected struct RawMatch"},
  };
  for (const auto& [input, error] : cases) {
    auto read = read_raw_match(parse(input));
    ASSERT_FALSE(read.has_value()) << input;
    EXPECT_EQ(read.error(), error) << input;
  }
}

// The third element is too short, so the whole list fails with that element's error and no partial
// list is returned.
TEST(ReadRawMatch, OneBadElementFailsTheWholeList) {
  auto list = json::read_list<RawMatch>(parse(R"([["a","/a.arw"],{"baseFilename":"b","rawPath":"/b.arw"},["c"]])"),
                                        read_raw_match);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "invalid length 1, expected struct RawMatch with 2 elements");
}

// dump keeps insertion order, so baseFilename precedes rawPath, and reading back what the writer
// produced recovers the fields.
TEST(WriteRawMatch, WritesItsTwoKeysInOrder) {
  EXPECT_EQ(json::dump(write_raw_match({"IMG_1", "/s/IMG_1.ARW"})), R"({"baseFilename":"IMG_1","rawPath":"/s/IMG_1.ARW"})");
  auto again = read_raw_match(write_raw_match({"x", "y"}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->raw_path, "y");
}

}  // namespace
}  // namespace mirvo::raw
