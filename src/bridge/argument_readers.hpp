// Readers of one command argument each: they find the key in the call's body
// and decode its value, or give the bridge's full refusal text
// ("invalid args `{key}` for command `{command}`: {detail}"); and the reader
// of a command's whole argument record, one argument after another.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/command_call.hpp"

namespace mirvo::bridge {

template <typename T>
using ArgResult = std::expected<T, std::string>;

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The key's value; nullptr when `optional` and the key is absent or null.
// Fails for a body that is no JSON value and for an absent required key.
ArgResult<const json::Json*> find_arg(const CallBody& body, std::string_view command, std::string_view key,
                                      bool optional);

// The key's JSON value as it is (any type), for readers of their own.
ArgResult<json::Json> read_value_arg(const CallBody& body, std::string_view command, std::string_view key);

ArgResult<std::string> read_string_arg(const CallBody& body, std::string_view command, std::string_view key);
// Absent key or JSON null give std::nullopt.
ArgResult<std::optional<std::string>> read_optional_string_arg(const CallBody& body, std::string_view command,
                                                               std::string_view key);
ArgResult<std::vector<std::string>> read_string_list_arg(const CallBody& body, std::string_view command,
                                                         std::string_view key);

// The required key's value decoded with `decode`, which gives the value or
// the JSON reader's detail.
template <typename Decode>
auto read_arg(const CallBody& body, std::string_view command, std::string_view key, Decode decode)
    -> ArgResult<typename std::invoke_result_t<Decode&, const json::Json&>::value_type> {
  auto found = find_arg(body, command, key, false);
  if (!found) return std::unexpected(std::move(found.error()));
  auto decoded = decode(**found);
  if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error()));
  return decoded;
}

// A list of records, each element read with the record's own reader; one
// bad element fails the whole argument.
template <typename T, typename ReadElement>
ArgResult<std::vector<T>> read_list_arg(const CallBody& body, std::string_view command, std::string_view key,
                                        ReadElement read_element) {
  return read_arg(body, command, key, [&](const json::Json& value) { return json::read_list<T>(value, read_element); });
}

// Reads one command's arguments in the order asked for. The first one that
// fails is kept as the call's refusal; after it no argument is read (each
// read gives an empty value), so a record can be filled in one expression.
class ArgumentReader {
  template <typename Read>
  using ValueOf = typename std::invoke_result_t<Read&, const CallBody&, std::string_view, std::string_view>::value_type;

public:
  ArgumentReader(const CallBody& body, std::string_view command) : body_(body), command_(command) {}

  std::string string(std::string_view key) { return next(key, read_string_arg); }
  std::optional<std::string> optional_string(std::string_view key) { return next(key, read_optional_string_arg); }
  std::vector<std::string> string_list(std::string_view key) { return next(key, read_string_list_arg); }
  template <typename T, typename ReadElement>
  std::vector<T> list(std::string_view key, ReadElement read_element) {
    return next(key, [&](const CallBody& body, std::string_view command, std::string_view k) {
      return read_list_arg<T>(body, command, k, read_element);
    });
  }

  // The refusal of the first argument that failed, if one did.
  const std::optional<std::string>& refusal() const { return refusal_; }

private:
  template <typename Read>
  ValueOf<Read> next(std::string_view key, Read read) {
    if (refusal_) return {};
    auto value = read(body_, command_, key);
    if (!value) {
      refusal_ = std::move(value.error());
      return {};
    }
    return std::move(*value);
  }

  const CallBody& body_;
  std::string_view command_;
  std::optional<std::string> refusal_;
};

}  // namespace mirvo::bridge
