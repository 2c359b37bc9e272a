#include "support/json.hpp"

#include <optional>
#include <unordered_set>

#include "support/text.hpp"

namespace mirvo::json {
namespace {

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

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "
// and ends them with the token it stopped in ("; last read: '...'"), which
// may be a whole long string: that is quoted by its start.
std::string without_exception_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  constexpr std::string_view last_read = "; last read: '";
  if (auto at = what.find(last_read); at != std::string_view::npos && what.ends_with('\'')) {
    auto token = what.substr(at + last_read.size(), what.size() - at - last_read.size() - 1);
    return std::string(what.substr(0, at + last_read.size())) + text::quoted_prefix(token) + "'";
  }
  return std::string(what);
}

// Builds the value from the reader's events, as nlohmann's own DOM builder
// does, with two differences: it refuses a duplicate key and nesting past
// MAX_JSON_DEPTH while it reads, and it appends each key to its object
// without the ordered map's linear search for it (a hashed index of the
// object's keys tells whether it is new), so an object of n keys is read in
// O(n), not O(n²).
class StrictBuilder {
public:
  explicit StrictBuilder(std::string_view text) : text_(text) {}

  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool value) { return place(value) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return place(value) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value) != nullptr; }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value) != nullptr; }
  bool string(Json::string_t& value) { return place(std::move(value)) != nullptr; }
  bool binary(Json::binary_t&) { return false; }  // JSON text has none

  // `open_.size()` counts the containers around the one that starts. Deeper
  // text is refused while it is read: the recursive copy (an object's values
  // move by copy when it grows), comparison and writing of such a value
  // would overflow the stack.
  bool start_object(std::size_t) {
    if (open_.size() >= MAX_JSON_DEPTH) return refuse(too_deep_error(text_));
    Json* object = place(Json::object());
    open_.push_back(Open{object, KeyIndex(0, KeyHash{object->get_ptr<Json::object_t*>()},
                                          KeyEqual{object->get_ptr<Json::object_t*>()})});
    return true;
  }
  bool key(Json::string_t& key) {
    Open& open = open_.back();
    auto& members = static_cast<Members&>(*open.value->get_ptr<Json::object_t*>());
    members.emplace_back(std::move(key), nullptr);
    if (!open.keys.insert(members.size() - 1).second) {
      return refuse("duplicate field `" + text::quoted_prefix(members.back().first) + "`");
    }
    member_ = &members.back().second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (open_.size() >= MAX_JSON_DEPTH) return refuse(too_deep_error(text_));
    open_.push_back(Open{place(Json::array()), KeyIndex()});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return refuse(without_exception_tag(error.what()));
  }

  std::expected<Json, std::string> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(root_);
  }

private:
  using Members = Json::object_t::Container;
  // Positions of an object's members, hashed and compared by their keys.
  struct KeyHash {
    const Json::object_t* object;
    std::size_t operator()(std::size_t at) const {
      return std::hash<std::string>{}(static_cast<const Members&>(*object)[at].first);
    }
  };
  struct KeyEqual {
    const Json::object_t* object;
    bool operator()(std::size_t a, std::size_t b) const {
      const auto& members = static_cast<const Members&>(*object);
      return members[a].first == members[b].first;
    }
  };
  using KeyIndex = std::unordered_set<std::size_t, KeyHash, KeyEqual>;
  struct Open {
    // Stays in place while it is open: only its last member or element is
    // being filled, so its parent does not grow meanwhile.
    Json* value;
    KeyIndex keys;  // empty for an array
  };

  // Puts a value where the text has it: the whole value, the next element of
  // the open array, or the value of the open object's last key.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& elements = *parent.get_ptr<Json::array_t*>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool refuse(std::string error) {
    error_ = std::move(error);
    return false;
  }

  std::string_view text_;
  Json root_;
  std::vector<Open> open_;
  Json* member_ = nullptr;  // the value of the open object's last key
  std::optional<std::string> error_;
};

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // nlohmann steps over a UTF-8 byte-order mark; JSON allows only white space
  // around the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark at line 1 column 1"));
  StrictBuilder builder(text);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return std::unexpected(without_exception_tag(e.what()));
  }
  return std::move(builder).result();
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
      return "string " + dump(Json(text::quoted_prefix(value.get_ref<const std::string&>())));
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
