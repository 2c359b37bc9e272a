// The dialog facility's open command ("plugin:dialog|open"): its `options`
// argument and the shape of its result.
#pragma once

#include <ctime>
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
  // A folder dialog that may make a new folder (a destination); an open
  // dialog otherwise makes none, not even for a typed missing name.
  bool can_create_directories = false;
  std::vector<DialogFilter> filters;
};

// The error is the bridge's invalid-args text for `options` of `open`.
std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const bridge::CallBody& body);

// null when cancelled, one path for a single choice, else a list of paths.
json::Json open_dialog_result(const std::vector<std::string>& paths, bool cancelled, bool multiple);

// The folder a dialog opens in: the folder of the last choice while it is
// still a folder, else the home folder, else none (the chooser's own start).
// GTK's own start is its "Recent" place, where a typed path is not taken.
std::optional<std::string> dialog_start_folder(const std::optional<std::string>& last_folder, const std::string& home);

// The folder a choice leaves for the next dialog: a chosen folder itself, or
// the folder that holds a chosen file.
std::string folder_of_choice(const std::string& path, bool directory);

// True when `path` is an empty folder born after `opened` (the moment the
// dialog was shown): what GTK's folder chooser leaves when a typed name does
// not exist (it makes the folder before it answers, create-folders or not).
// A dialog that may make no folder removes such a folder and answers as if
// cancelled.
bool made_while_dialog_open(const std::string& path, const timespec& opened);

// A case-insensitive glob for one extension: "jpg" -> "*.[jJ][pP][gG]".
std::string extension_pattern(std::string_view extension);

}  // namespace mirvo::frame
