/*
 * Copies one range between descriptors at the same offset, trying copy_file_range first and
 * otherwise one buffer's worth of pread and then pwrite; the count returned says where the next
 * range starts.
 */
#include "support/file_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mirvo::files {

std::expected<std::size_t, int> copy_range(int from, int to, std::size_t at, std::size_t length,
                                           std::span<std::byte> buffer) {
  for (;;) {
    // Copies of the offset leave both descriptors' file positions unmoved and let the kernel
    // advance local values instead.
    auto in = static_cast<off_t>(at);
    auto out = static_cast<off_t>(at);
    ssize_t copied = ::copy_file_range(from, &in, to, &out, length, 0);
    if (copied > 0) return static_cast<std::size_t>(copied);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return std::unexpected(errno);
    }
    break;  // refused, or 0 where the kernel may not know the size (procfs): read it
  }
  ssize_t got;
  do {
    // At most one buffer per call: a length of 1 MiB with a 64 KiB buffer copies 64 KiB; at the
    // end of from, both paths give 0.
    got = ::pread(from, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(at));
    // Pipes have no offsets: they are read in order.
    if (got < 0 && errno == ESPIPE) got = ::read(from, buffer.data(), std::min(length, buffer.size()));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  // pwrite may write less than asked, so the loop repeats from the first unwritten byte.
  for (ssize_t done = 0; done < got;) {
    ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done),
                           static_cast<off_t>(at) + done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(errno);
    done += put;
  }
  return static_cast<std::size_t>(got);
}

}  // namespace mirvo::files
