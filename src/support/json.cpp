#include "support/json.hpp"

#include <set>
#include <stdexcept>

namespace mirvo::json {
namespace {

struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TooDeep {};

// Where the first array or object beyond MAX_JSON_DEPTH opens, in the
// reader's own terms ("at line L, column C", columns in bytes). Only called
// once the reader has stopped there, so the text up to that point is valid
// JSON and strings are told apart by their quotes alone.
std::string too_deep_error(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string without_exception_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // nlohmann steps over a UTF-8 byte-order mark; JSON allows only white space
  // around the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark at line 1 column 1"));
  // One set of seen keys per open object; the callback runs in document order.
  std::vector<std::set<std::string>> open_objects;
  // `depth` counts the containers around the one that starts. Deeper text is
  // refused while it is read: the recursive copy (an object's values move by
  // copy when it grows), comparison and writing of such a value would
  // overflow the stack.
  auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::array_start:
        if (static_cast<std::size_t>(depth) >= MAX_JSON_DEPTH) throw TooDeep{};
        break;
      case Json::parse_event_t::object_start:
        if (static_cast<std::size_t>(depth) >= MAX_JSON_DEPTH) throw TooDeep{};
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.back().insert(key).second) throw DuplicateKey("duplicate field `" + key + "`");
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return std::unexpected(too_deep_error(text));
  } catch (const DuplicateKey& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const Json::exception& e) {
    return std::unexpected(without_exception_tag(e.what()));
  }
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump(value) + "`";
    case Json::value_t::string:
      return "string " + dump(value);
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "a value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: integer `" + dump(value) + "`, expected u64");
  }
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value) {
  return read_list<std::string>(value, [](const Json& element) { return read_string(element); });
}

std::expected<Record, std::string> Record::open(const Json& value,
                                                std::initializer_list<std::string_view> fields,
                                                std::string_view expecting) {
  Record record;
  if (value.is_object()) {
    for (auto field : fields) {
      auto it = value.find(std::string(field));
      record.fields_.emplace_back(field, it == value.end() ? nullptr : &*it);
    }
    return record;
  }
  if (value.is_array()) {
    auto expected_length = std::to_string(fields.size()) + " element" + (fields.size() == 1 ? "" : "s");
    auto length_text = std::string(expecting) + " with " + expected_length;
    if (value.size() != fields.size()) return std::unexpected(invalid_length(value.size(), length_text));
    std::size_t i = 0;
    for (auto field : fields) record.fields_.emplace_back(field, &value[i++]);
    return record;
  }
  return std::unexpected(invalid_type(value, expecting));
}

const Json* Record::get(std::string_view field) const {
  for (const auto& [name, value] : fields_) {
    if (name == field) return value;
  }
  return nullptr;
}

std::expected<std::string, std::string> Record::required_string(std::string_view field) const {
  const Json* value = get(field);
  if (value == nullptr) return std::unexpected(missing_field(field));
  return read_string(*value);
}

std::expected<std::optional<std::string>, std::string> Record::optional_string(std::string_view field) const {
  const Json* value = get(field);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  auto text = read_string(*value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace mirvo::json
