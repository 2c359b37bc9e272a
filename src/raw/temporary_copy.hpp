// TemporaryCopy and Leftovers: the temporary file a RAW is copied into
// beside its final name, and the sweep of the ones an earlier copy left.
// A temporary name is ".mirvo-partial-{index}.{random}-{fileName}", with a
// file name too long for that cut short and ended by its digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"

namespace mirvo::raw {

// The temporary file of one item, owned: removed when it goes, on every way
// out (a failed write, flush, digest or move, an exception), unless it was
// moved to its final name, and only while its name still names this file.
// It is locked from before its first byte to its removal or move, which is
// what tells another copy's sweep that it is no leftover.
class TemporaryCopy {
public:
  // A new file in `folder` (empty, or ending in "/") for the file name `name`.
  static std::expected<TemporaryCopy, int> create(std::string_view folder, std::string_view name,
                                                  std::uint64_t index);
  TemporaryCopy(TemporaryCopy&&) noexcept = default;
  TemporaryCopy& operator=(TemporaryCopy&&) = delete;
  ~TemporaryCopy();
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  void mark_moved() { moved_ = true; }

private:
  TemporaryCopy(std::string path, files::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  files::Fd fd_;
  bool moved_ = false;
};

// The leftover temporary files of a destination folder, listed once and
// grouped by the file name they were made for.
class Leftovers {
public:
  Leftovers() = default;
  // `folder` is empty or ends in "/"; a folder that cannot be listed has none.
  explicit Leftovers(const std::string& folder);
  // Removes every leftover of `name` that no running copy holds; the error
  // names the entry that could not be removed.
  std::expected<void, std::string> remove(std::string_view name);

private:
  std::expected<void, std::string> remove_group(std::string_view part);
  std::string folder_;
  std::size_t name_limit_ = 255;
  std::map<std::string, std::vector<std::string>, std::less<>> by_name_;
};

}  // namespace mirvo::raw
