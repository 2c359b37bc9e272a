/*
 * start_writeback only asks for write-back of a range and reports nothing; sync_fd and
 * sync_file_system wait for the flush, retrying while a signal interrupts it.
 */
#include "support/flushes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mirvo::files {

void start_writeback(int fd, std::size_t at, std::size_t length) {
  ::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::expected<void, int> sync_fd(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    // Any other failure gives its errno.
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> sync_file_system(int fd) {
  for (;;) {
    if (::syncfs(fd) == 0) return {};
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace mirvo::files
