// Strict JSON reading and ordered JSON writing.
//
// Replies from outside services and command arguments are read as typed
// records with serde-like rules: a record is either an object (by key, other
// keys ignored) or an array (by position, exact length); duplicate keys and
// anything but white space after the value are errors; JSON null counts as
// absent for optional fields. Error texts name what was found and what was
// expected ("invalid type: integer `5`, expected a string").
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvo::json {

// Deepest nesting of arrays and objects that parse_strict accepts: far above
// anything real, and low enough that the recursive copy, comparison and
// writing of a value stay well inside any thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Objects keep their keys in insertion order, so writers control key order.
using Json = nlohmann::ordered_json;

// Parses one JSON text: fails on syntax errors, duplicate object keys and any
// non-white-space after the value. Errors carry "at line L column C".
std::expected<Json, std::string> parse_strict(std::string_view text);

// Compact serialisation; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json& value);

// "integer `5`", "string \"x\"", "null", "a sequence", "a map", ...
std::string describe(const Json& value);
// "invalid type: {describe(value)}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);
// "missing field `{name}`"
std::string missing_field(std::string_view name);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);

std::expected<std::string, std::string> read_string(const Json& value);
std::expected<bool, std::string> read_bool(const Json& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);

// The fields of one record, found either by key in an object or by position
// in an array of exactly fields.size() elements.
class Record {
public:
  // `expecting` names the record for error texts, e.g. "struct RawMatch".
  static std::expected<Record, std::string> open(const Json& value,
                                                 std::initializer_list<std::string_view> fields,
                                                 std::string_view expecting);

  // The field's value; nullptr when absent. JSON null is returned as is.
  const Json* get(std::string_view field) const;

  std::expected<std::string, std::string> required_string(std::string_view field) const;
  // Absent or null gives std::nullopt.
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view field) const;

private:
  std::vector<std::pair<std::string_view, const Json*>> fields_;
};

// Reads a JSON array element by element with `read`; the first bad element
// fails the whole list.
template <typename T, typename Read>
std::expected<std::vector<T>, std::string> read_list(const Json& value, Read read) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto item = read(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace mirvo::json
