// Reading a file as the disk holds it: memory aligned for direct I/O, the
// switch to it, and dropping a file's cached pages.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace mirvo::files {

// Zero-filled memory aligned for direct I/O (4096 bytes), freed when it goes.
class AlignedBuffer {
public:
  explicit AlignedBuffer(std::size_t size);
  std::span<std::byte> span() const { return {data_.get(), size_}; }

private:
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte[], Free> data_;
  std::size_t size_;
};

// Switches `fd` to direct I/O, so reads bypass the page cache and come from
// the disk; false where the file system refuses it.
bool set_direct_io(int fd, bool on);
// Drops the cached pages of a whole file (only clean ones can go).
void drop_cached_pages(int fd);

}  // namespace mirvo::files
