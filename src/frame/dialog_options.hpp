// The dialog facility's open command ("plugin:dialog|open"): its `options`
// argument and the shape of its result.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_call.hpp"

namespace mirvo::frame {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  bool directory = false;  // choose a folder instead of a file
  bool multiple = false;
  std::vector<DialogFilter> filters;
};

// The error is the bridge's invalid-args text for `options` of `open`.
std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const bridge::CallBody& body);

// null when cancelled, one path for a single choice, else a list of paths.
json::Json open_dialog_result(const std::vector<std::string>& paths, bool cancelled, bool multiple);

// A case-insensitive glob for one extension: "jpg" -> "*.[jJ][pP][gG]".
std::string extension_pattern(std::string_view extension);

}  // namespace mirvo::frame
