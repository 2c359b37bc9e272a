// Paths: their components, joining, what is at one, and private folders.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::files {

// True when `path`, links followed, is a directory.
bool is_directory(const std::string& path);
// True when something exists at `path`, links followed.
bool exists_following_links(const std::string& path);

// What separates path components: "/" alone here, where a backslash is part
// of a file name; a Windows build takes both.
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Makes the folder `path` and every folder above it that is missing, each
// readable, writable and searchable by its owner alone (0700) whatever the
// umask; `path` itself is made 0700 also when it was there. Folders above it
// that were there are left as they are. The error is errno (ENOTDIR where a
// file stands in the way).
std::expected<void, int> make_private_directory(const std::string& path);

// The last component of `path` (separated by is_path_separator); trailing
// separators and "." components are skipped. None when the last component is
// ".." or there is none.
std::optional<std::string_view> path_file_name(std::string_view path);

// `folder` joined with `name`: a "/" between them unless `folder` already
// ends in one.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace mirvo::files
