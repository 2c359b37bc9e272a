/*
 * Converts a RawMatch to and from JSON. write_raw_match always writes the object form with
 * baseFilename and rawPath. read_raw_match also accepts a two-element array of strings, base name
 * first. It returns the first problem it meets as an error text built by the json helpers.
 */
#include "raw/raw_match.hpp"

namespace mirvo::raw {

json::Json write_raw_match(const RawMatch& match) {
  json::Json out = json::Json::object();
  out["baseFilename"] = match.base_filename;
  out["rawPath"] = match.raw_path;
  return out;
}

std::expected<RawMatch, std::string> read_raw_match(const json::Json& value) {
  if (value.is_object()) {
    // Wrong types first, in key order, then absent keys; other keys ignored.
    auto base = value.find("baseFilename");
    auto path = value.find("rawPath");
    bool has_base = base != value.end();
    bool has_path = path != value.end();
    // For {"baseFilename": 5} this type error is returned even though rawPath is absent, because
    // type checks come before presence checks.
    if (has_base && !base->is_string()) return std::unexpected(json::invalid_type(*base, "a string"));
    if (has_path && !path->is_string()) return std::unexpected(json::invalid_type(*path, "a string"));
    if (!has_base) return std::unexpected(json::missing_field("baseFilename"));
    if (!has_path) return std::unexpected(json::missing_field("rawPath"));
    return RawMatch{base->get<std::string>(), path->get<std::string>()};
  }
  if (value.is_array()) {
    // Elements in order, as a sequence reader meets them.
    constexpr std::string_view expecting = "struct RawMatch with 2 elements";
    std::string fields[2];
    for (std::size_t i = 0; i < 2; ++i) {
      // For ["a"] the loop reaches i = 1 with size 1 and reports invalid_length(1, ...), the
      // number of elements it could read.
      if (value.size() <= i) return std::unexpected(json::invalid_length(i, expecting));
      auto text = json::read_string(value[i]);
      if (!text) return std::unexpected(std::move(text.error()));
      fields[i] = std::move(*text);
    }
    // The length limit is checked only after both elements are read, so ["a", 7, "x"] fails on the
    // type of 7, not on its length.
    if (value.size() > 2) return std::unexpected(json::invalid_length(value.size(), "fewer elements in array"));
    return RawMatch{std::move(fields[0]), std::move(fields[1])};
  }
  // Strings, numbers, booleans and null all end here with a type error.
  return std::unexpected(json::invalid_type(value, "struct RawMatch"));
}

}  // namespace mirvo::raw
