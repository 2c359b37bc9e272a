/*
 * Creates chains of owner-only folders with mkdir and chmod, asks stat what stands at a path, and
 * takes paths apart and joins them as plain strings. make_private_directory relies on is_directory
 * to tell a folder that was already there from a file in the way.
 */
#include "support/paths.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace mirvo::files {

std::expected<void, int> make_private_directory(const std::string& path) {
  // Top down, so each folder is private before anything is made inside it.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    // Only slashes after `end` also count as last, so "/a/b/" still has "/a/b" chmodded.
    const bool last = end == std::string::npos || path.find_first_not_of('/', end) == std::string::npos;
    // Skips the prefixes a doubled slash makes, as "a/" from "a//b", and the empty path.
    if (!folder.empty() && folder.back() != '/') {
      bool made = ::mkdir(folder.c_str(), 0700) == 0;
      if (!made && errno != EEXIST) return std::unexpected(errno);
      if (!made && !is_directory(folder)) return std::unexpected(ENOTDIR);
      // The umask may have taken the owner's bits too.
      if ((made || last) && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno);
    }
    if (last) return {};
  }
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_following_links(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Returns a view into `path`: "a/b/./" gives "b"; "/" and "" give none.
std::optional<std::string_view> path_file_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && is_path_separator(path[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && !is_path_separator(path[begin - 1])) --begin;
    std::string_view component = path.substr(begin, end - begin);
    if (component.empty()) break;
    if (component == "..") return std::nullopt;
    if (component != ".") return component;
    end = begin;
  }
  return std::nullopt;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace mirvo::files
