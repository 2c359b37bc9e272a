/*
 * Fd owns a descriptor and closes it in the destructor and on move assignment; open_file and
 * read_whole_file build on it and retry on EINTR.
 */
#include "support/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mirvo::files {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before taking the other's; the self check keeps a
    // self-move from closing it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Fd, int> open_file(const std::string& path, int flags, unsigned mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::string, int> read_whole_file(const std::string& path) {
  auto file = open_file(path, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  struct stat info{};
  // The size is only a hint for the reservation: files that report 0, like many under procfs, are
  // still read until read returns 0.
  if (::fstat(file->get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t count = ::read(file->get(), buffer, sizeof buffer);
    if (count == 0) return bytes;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace mirvo::files
