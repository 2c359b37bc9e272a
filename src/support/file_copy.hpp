// Copying a file's bytes by the kernel, or through a buffer where it refuses.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

namespace mirvo::files {

// Copies up to `length` bytes from offset `at` of `from` to the same offset
// of `to` (copy_file_range, or pread/pwrite through `buffer` where the kernel
// refuses); gives the bytes copied, 0 at the end of `from`.
std::expected<std::size_t, int> copy_range(int from, int to, std::size_t at, std::size_t length,
                                           std::span<std::byte> buffer);

}  // namespace mirvo::files
