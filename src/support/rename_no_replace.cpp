#include "support/rename_no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/fd.hpp"

namespace mirvo::files {

bool names_file(const std::string& path, int fd) {
  struct stat named{}, opened{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

void unlink_if_names_file(const std::string& path, int fd) {
  if (names_file(path, fd)) ::unlink(path.c_str());
}

std::expected<void, int> move_open_file_no_replace(int fd, const std::string& from, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    unlink_if_names_file(from, fd);
    return {};
  }
  int error = errno;
  struct stat opened{};
  if (::fstat(fd, &opened) == 0 && opened.st_nlink == 0) return std::unexpected(ENOENT);
  // No hard links on this file system (FAT, exFAT), or no /proc: by name.
  if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != ENOENT) return std::unexpected(error);
  if (!names_file(from, fd)) return std::unexpected(ENOENT);
  return rename_no_replace(from, to);
}

namespace {

// True when `path` is still the empty regular file open as `fd`.
bool is_untouched_reservation(const std::string& path, int fd) {
  struct stat named{}, opened{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && named.st_size == 0 &&
         opened.st_size == 0;
}

// For file systems with neither hard links nor a no-replace rename (FAT and
// exFAT through FUSE): the name `to` is first taken by an empty file of our
// own, made exclusively, and `from` is renamed over it only while it is still
// that empty file. Whoever else writes a file under `to` makes the create or
// the check fail, so no file of theirs is replaced; a failure takes the
// reservation away again.
std::expected<void, int> rename_over_reservation(const std::string& from, const std::string& to) {
  auto reservation = open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!reservation) return std::unexpected(reservation.error());
  if (!is_untouched_reservation(to, reservation->get())) return std::unexpected(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int error = errno;
    unlink_if_names_file(to, reservation->get());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

std::expected<void, int> rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A hard link never replaces an existing name either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(errno);
  return rename_over_reservation(from, to);
}

}  // namespace mirvo::files
