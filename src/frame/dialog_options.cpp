/*
 * Parses the dialog facility's open-command options and builds its answer, and holds helpers the
 * chooser code uses around one dialog. read_open_dialog_options takes the raw `options` argument
 * from the bridge, turns it into OpenDialogOptions through read_options and read_filter, and wraps
 * any parse error in the bridge's invalid-args text. The other functions are independent.
 * open_dialog_result shapes the chosen paths as null, one text or a list. dialog_start_folder and
 * folder_of_choice carry the last folder from one dialog to the next. made_while_dialog_open spots
 * the empty folder a chooser leaves behind, and extension_pattern turns a filter extension into a
 * glob.
 */
#include "frame/dialog_options.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>

#include "bridge/argument_readers.hpp"
#include "support/paths.hpp"

namespace mirvo::frame {
namespace {

constexpr std::string_view COMMAND = "open";
constexpr std::string_view KEY = "options";

// A missing field and an explicit null both read as false. Any other value goes to
// json::read_bool, and its error is passed on.
std::expected<bool, std::string> optional_bool(const json::Record& record, std::string_view field) {
  const json::Json* value = record.get(field);
  if (value == nullptr || value->is_null()) return false;
  return json::read_bool(*value);
}

std::expected<DialogFilter, std::string> read_filter(const json::Json& value) {
  // Unlike the options' fields, "extensions" is required: an absent field fails the whole filter
  // with the missing-field text.
  auto record = json::Record::open(value, {"name", "extensions"}, "struct DialogFilter");
  if (!record) return std::unexpected(record.error());
  auto name = record->required_string("name");
  if (!name) return std::unexpected(name.error());
  const json::Json* extensions = record->get("extensions");
  if (extensions == nullptr) return std::unexpected(json::missing_field("extensions"));
  auto list = json::read_string_list(*extensions);
  if (!list) return std::unexpected(list.error());
  return DialogFilter{std::move(*name), std::move(*list)};
}

std::expected<OpenDialogOptions, std::string> read_options(const json::Json& value) {
  auto record = json::Record::open(value, {"directory", "multiple", "filters"}, "struct OpenDialogOptions");
  if (!record) return std::unexpected(record.error());
  OpenDialogOptions options;
  auto directory = optional_bool(*record, "directory");
  if (!directory) return std::unexpected(directory.error());
  options.directory = *directory;
  auto multiple = optional_bool(*record, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  options.multiple = *multiple;
  // Named only: the record's positional form keeps its three fields.
  if (auto named = value.find("canCreateDirectories"); value.is_object() && named != value.end() && !named->is_null()) {
    auto create = json::read_bool(*named);
    if (!create) return std::unexpected(create.error());
    options.can_create_directories = *create;
  }
  // Missing or null filters leave the list empty. One bad filter fails all the options with that
  // filter's error.
  if (const json::Json* filters = record->get("filters"); filters != nullptr && !filters->is_null()) {
    auto list = json::read_list<DialogFilter>(*filters, read_filter);
    if (!list) return std::unexpected(list.error());
    options.filters = std::move(*list);
  }
  return options;
}

}  // namespace

std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const bridge::CallBody& body) {
  auto value = bridge::read_value_arg(body, COMMAND, KEY);
  // The bridge's own error is returned unchanged; only a failure of read_options gets wrapped.
  if (!value) return std::unexpected(value.error());
  auto options = read_options(*value);
  if (!options) return std::unexpected(bridge::invalid_args(KEY, COMMAND, options.error()));
  return options;
}

// Cancelled or empty choices give null even when `multiple` is set. A multiple dialog always
// answers with a list, even for one path: {"/a"} gives ["/a"]. A single dialog gives only the
// first path, as a text.
json::Json open_dialog_result(const std::vector<std::string>& paths, bool cancelled, bool multiple) {
  if (cancelled || paths.empty()) return nullptr;
  if (!multiple) return paths.front();
  json::Json list = json::Json::array();
  for (const auto& path : paths) list.push_back(path);
  return list;
}

std::optional<std::string> dialog_start_folder(const std::optional<std::string>& last_folder, const std::string& home) {
  // The last folder is checked again on every call, so one removed since the last choice falls
  // back to home. An empty home is skipped.
  if (last_folder && files::is_directory(*last_folder)) return last_folder;
  if (!home.empty() && files::is_directory(home)) return home;
  return std::nullopt;
}

std::string folder_of_choice(const std::string& path, bool directory) {
  if (directory) return path;
  // "/home/u/a.txt" gives "/home/u", and "/a.txt" gives "/" because the slash is at index 0. A
  // path with no slash comes back unchanged.
  auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return path;
  return cut == 0 ? "/" : path.substr(0, cut);
}

bool made_while_dialog_open(const std::string& path, const timespec& opened) {
  struct statx status {};
  // AT_SYMLINK_NOFOLLOW makes a symlink to a folder count as not a folder. A failed statx also
  // answers false.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_CTIME, &status) != 0 ||
      !S_ISDIR(status.stx_mode)) {
    return false;
  }
  // The birth time where the file system keeps one; else the last change,
  // which for a folder GTK just made is its making.
  const statx_timestamp born = (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime;
  // Only a birth strictly before the opening moment excludes the folder, so one born at that exact
  // instant counts. For example, opened at 100.5 s and born at 100.4 s gives false.
  if (born.tv_sec < opened.tv_sec || (born.tv_sec == opened.tv_sec && born.tv_nsec < opened.tv_nsec)) return false;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  // Letters become bracket pairs, and glob metacharacters are bracketed so they match literally.
  // So "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]" and "a*" gives "*.[aA][*]". An empty extension
  // gives "*.".
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

}  // namespace mirvo::frame
