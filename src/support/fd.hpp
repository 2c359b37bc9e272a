// An owned file descriptor, the opening of files, and reading one whole.
#pragma once

#include <expected>
#include <string>

namespace mirvo::files {

// An open file descriptor, closed when it goes.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC, retried on EINTR; the error is errno.
std::expected<Fd, int> open_file(const std::string& path, int flags, unsigned mode = 0);

// The whole content of the file at `path`, read to its end; the error is
// errno of the open or of a read.
std::expected<std::string, int> read_whole_file(const std::string& path);

}  // namespace mirvo::files
