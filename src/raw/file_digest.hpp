// SHA-256 of a whole file, streamed through one reusable 1 MiB buffer.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "support/crypto.hpp"

namespace mirvo::raw {

inline constexpr std::size_t HASH_CHUNK_SIZE = 1'048'576;

// A zero-filled buffer of HASH_CHUNK_SIZE bytes, meant to be reused.
std::vector<std::byte> make_hash_buffer();

// Reads `path` in chunks of `buffer.size()` bytes; the error is the errno of
// the open or of a read.
std::expected<crypto::Sha256Digest, int> sha256_file(const std::string& path, std::span<std::byte> buffer);
std::expected<crypto::Sha256Digest, int> sha256_file(const std::string& path);

// The digest of the file open as `fd` as the disk holds it, read from its
// start: the file's cached pages are dropped (flush the file first: dirty
// pages stay), then it is read directly where the file system takes that.
// `buffer` must be aligned for direct I/O (files::AlignedBuffer).
std::expected<crypto::Sha256Digest, int> sha256_from_disk(int fd, std::span<std::byte> buffer);

}  // namespace mirvo::raw
