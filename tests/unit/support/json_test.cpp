#include "support/json.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace mirvo::json {
namespace {

TEST(ParseStrict, RejectsDuplicateKeysAtAnyDepth) {
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_EQ(parse_strict(R"({"x":{"b":1,"b":1}})").error(), "duplicate field `b`");
  EXPECT_TRUE(parse_strict(R"([{"a":1},{"a":2}])").has_value());
}

// `count` members "k0" to "k{count-1}", each with its index as value.
std::string object_of_keys(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// A large object keeps the written order of its keys and still refuses a
// key given twice, however far apart, and only within one object.
TEST(ParseStrict, ALargeObjectKeepsItsOrderAndRefusesAKeyGivenTwice) {
  constexpr std::size_t keys = 200'000;
  std::string text = object_of_keys(keys);
  auto value = parse_strict(text);
  ASSERT_TRUE(value.has_value()) << value.error();
  ASSERT_EQ(value->size(), keys);
  std::size_t i = 0;
  for (const auto& [key, member] : value->items()) {
    ASSERT_EQ(key, "k" + std::to_string(i));
    ASSERT_EQ(member, i);
    ++i;
  }
  EXPECT_EQ(dump(*value), text);
  std::string twice = text;
  twice.insert(twice.size() - 1, ",\"k0\":0");
  EXPECT_EQ(parse_strict(twice).error(), "duplicate field `k0`");
  std::string siblings = "[" + text + "," + text + "]";
  EXPECT_TRUE(parse_strict(siblings).has_value());
  EXPECT_EQ(parse_strict(R"({"a":{"a":{"a":1},"b":[{"a":1,"b":2}]},"b":{}})")->dump(),
            R"({"a":{"a":{"a":1},"b":[{"a":1,"b":2}]},"b":{}})");
  EXPECT_EQ(parse_strict(R"({"a":{"x":1},"b":2,"c":{"x":1,"y":2,"x":3}})").error(), "duplicate field `x`");
}

// A key or a text of any length is quoted by its start only.
TEST(ParseStrict, ErrorTextsQuoteTheStartOfALongText) {
  const std::string long_key(1'000'000, 'k');
  auto twice = parse_strict("{\"" + long_key + "\":1,\"" + long_key + "\":2}");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "duplicate field `" + std::string(200, 'k') + "… (1000000 bytes)`");
  // A character is never cut: "é" is two bytes, the 200th byte starts one.
  EXPECT_EQ(describe(Json(std::string(199, 'a') + "éé")), "string \"" + std::string(199, 'a') + "… (203 bytes)\"");
  EXPECT_EQ(describe(Json(std::string(200, 'a'))), "string \"" + std::string(200, 'a') + "\"");
  // The reader names the token it stopped in, here a whole string with a line break.
  auto unescaped = parse_strict("[\"" + std::string(1'000'000, 's') + "\n\"]");
  ASSERT_FALSE(unescaped.has_value());
  EXPECT_NE(unescaped.error().find("; last read: '\"" + std::string(199, 's') + "… ("), std::string::npos)
      << unescaped.error().substr(0, 300);
  EXPECT_LT(unescaped.error().size(), 500u);
}

TEST(ParseStrict, AllowsOnlyWhiteSpaceAfterTheValue) {
  EXPECT_TRUE(parse_strict("{\"a\":1} \r\n\t").has_value());
  EXPECT_FALSE(parse_strict("{\"a\":1} x").has_value());
  EXPECT_FALSE(parse_strict("{\"a\":1}{}").has_value());
  EXPECT_FALSE(parse_strict("").has_value());
}

// `{"a":` + `levels` times "[" + as many "]" + `,"b":1}`: the second key makes
// the object move (and so copy) its deep first value.
std::string deep_member(std::size_t levels) {
  return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + ",\"b\":1}";
}

TEST(ParseStrict, RefusesNestingDeeperThanTheLimit) {
  EXPECT_EQ(MAX_JSON_DEPTH, 512u);
  // 60,000 levels would overflow the stack in the recursive copy.
  EXPECT_EQ(parse_strict(deep_member(60'000)).error(), "parse error at line 1, column 517: nesting deeper than 512 levels");
  // The object is the first level, so 511 arrays inside it still pass.
  EXPECT_EQ(parse_strict(deep_member(512)).error(), "parse error at line 1, column 517: nesting deeper than 512 levels");
  EXPECT_TRUE(parse_strict(deep_member(511)).has_value());
  EXPECT_EQ(parse_strict("[\n {\"x\": " + std::string(600, '[')).error(),
            "parse error at line 2, column 518: nesting deeper than 512 levels");
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_strict("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]").has_value());
  // A syntax error before the deep part is reported as such.
  EXPECT_TRUE(parse_strict("[x" + std::string(1000, '[')).error().find("syntax error") != std::string::npos);
}

// Runs `work` on a thread with a stack of `bytes`, an eighth of what a
// worker of the run time has.
void on_small_stack(std::size_t bytes, void (*work)()) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, [](void* w) -> void* { reinterpret_cast<void (*)()>(w)(); return nullptr; },
                           reinterpret_cast<void*>(work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(ParseStrict, AValueAtTheLimitIsCopiedWrittenAndReleased) {
  on_small_stack(1 << 20, [] {
    std::string text = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    auto value = parse_strict(text);
    ASSERT_TRUE(value.has_value()) << value.error();
    Json object = Json::object();
    object["a"] = *value;
    object["b"] = *value;
    object["c"] = 1;
    EXPECT_EQ(object["a"], object["b"]);
    EXPECT_EQ(dump(object), "{\"a\":" + text + ",\"b\":" + text + ",\"c\":1}");
  });
}

TEST(Record, ReadsObjectAndArrayForms) {
  auto object = parse_strict(R"({"rawPath":"/r/a.cr2","baseFilename":"a","extra":1})").value();
  auto record = Record::open(object, {"baseFilename", "rawPath"}, "struct RawMatch").value();
  EXPECT_EQ(record.required_string("baseFilename").value(), "a");
  EXPECT_EQ(record.required_string("rawPath").value(), "/r/a.cr2");

  auto array = parse_strict(R"(["a","/r/a.cr2"])").value();
  auto positional = Record::open(array, {"baseFilename", "rawPath"}, "struct RawMatch").value();
  EXPECT_EQ(positional.required_string("rawPath").value(), "/r/a.cr2");
}

TEST(Record, ReportsTheMismatch) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"rawPath":"x"})", "missing field `baseFilename`"},
      {R"({"baseFilename":5,"rawPath":"x"})", "invalid type: integer `5`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct RawMatch with 2 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct RawMatch"},
  };
  for (const auto& c : cases) {
    auto value = parse_strict(c.text).value();
    auto error = [&]() -> std::string {
      auto record = Record::open(value, {"baseFilename", "rawPath"}, "struct RawMatch");
      if (!record) return record.error();
      if (auto b = record->required_string("baseFilename"); !b) return b.error();
      if (auto p = record->required_string("rawPath"); !p) return p.error();
      return "";
    }();
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(Record, OptionalFieldTreatsNullAsAbsent) {
  auto value = parse_strict(R"({"name":null})").value();
  auto record = Record::open(value, {"name"}, "struct X").value();
  EXPECT_FALSE(record.optional_string("name").value().has_value());
}

}  // namespace
}  // namespace mirvo::json

namespace mirvo::json {
namespace {
TEST(ParseStrict, RejectsAByteOrderMark) {
  EXPECT_FALSE(parse_strict("\xEF\xBB\xBF{}").has_value());
}
}  // namespace
}  // namespace mirvo::json
