// Getting written data to the disk: starting the write-back of a range, and
// flushing a file or its whole file system.
#pragma once

#include <cstddef>
#include <expected>

namespace mirvo::files {

// Starts writing a range of a file's cached pages back to disk.
void start_writeback(int fd, std::size_t at, std::size_t length);

// fsync of a file descriptor, retried on EINTR.
std::expected<void, int> sync_fd(int fd);
// syncfs: flushes the whole file system that holds the file open as `fd`.
std::expected<void, int> sync_file_system(int fd);

}  // namespace mirvo::files
