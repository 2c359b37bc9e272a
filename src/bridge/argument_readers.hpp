// Readers of one command argument each: they find the key in the call's body
// and decode its value, or give the bridge's full refusal text
// ("invalid args `{key}` for command `{command}`: {detail}").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_call.hpp"
#include "gallery/gallery_cache_photo.hpp"
#include "raw/raw_match.hpp"

namespace mirvo::bridge {

template <typename T>
using ArgResult = std::expected<T, std::string>;

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The key's JSON value as it is (any type), for readers of their own.
ArgResult<json::Json> read_value_arg(const CallBody& body, std::string_view command, std::string_view key);

ArgResult<std::string> read_string_arg(const CallBody& body, std::string_view command, std::string_view key);
// Absent key or JSON null give std::nullopt.
ArgResult<std::optional<std::string>> read_optional_string_arg(const CallBody& body, std::string_view command,
                                                               std::string_view key);
ArgResult<std::vector<std::string>> read_string_list_arg(const CallBody& body, std::string_view command,
                                                         std::string_view key);
ArgResult<std::vector<raw::RawMatch>> read_raw_match_list_arg(const CallBody& body, std::string_view command,
                                                              std::string_view key);
ArgResult<std::vector<gallery::GalleryCachePhoto>> read_gallery_photo_list_arg(const CallBody& body,
                                                                               std::string_view command,
                                                                               std::string_view key);

}  // namespace mirvo::bridge
