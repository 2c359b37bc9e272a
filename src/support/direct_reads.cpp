/*
 * Page-aligned zeroed buffers, the O_DIRECT switch on a descriptor, and the advice that drops a
 * file's cached pages.
 */
#include "support/direct_reads.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace mirvo::files {

// The allocation is rounded up to whole 4096-byte pages: 5000 bytes allocate 8192, and only the
// first 5000 are zeroed and exposed.
AlignedBuffer::AlignedBuffer(std::size_t size)
    : data_(static_cast<std::byte*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))), size_(size) {
  if (!data_) throw std::bad_alloc();
  std::memset(data_.get(), 0, size_);
}

void AlignedBuffer::Free::operator()(std::byte* p) const { std::free(p); }

bool set_direct_io(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

void drop_cached_pages(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

}  // namespace mirvo::files
