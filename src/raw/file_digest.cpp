#include "raw/file_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/direct_reads.hpp"
#include "support/fd.hpp"

namespace mirvo::raw {

namespace {

std::expected<crypto::Sha256Digest, int> sha256_descriptor(int fd, std::span<std::byte> buffer) {
  crypto::Sha256 hasher;
  off_t at = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)));
    at += got;
  }
  return hasher.finish();
}

}  // namespace

std::vector<std::byte> make_hash_buffer() { return std::vector<std::byte>(HASH_CHUNK_SIZE); }

std::expected<crypto::Sha256Digest, int> sha256_file(const std::string& path, std::span<std::byte> buffer) {
  // Non-blocking open so a FIFO without a writer reads as empty instead of
  // hanging; reads themselves block as usual.
  auto fd = files::open_file(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  ::fcntl(fd->get(), F_SETFL, 0);
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  crypto::Sha256 hasher;
  for (;;) {
    ssize_t got = ::read(fd->get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)));
  }
  return hasher.finish();
}

std::expected<crypto::Sha256Digest, int> sha256_file(const std::string& path) {
  auto buffer = make_hash_buffer();
  return sha256_file(path, buffer);
}

std::expected<crypto::Sha256Digest, int> sha256_from_disk(int fd, std::span<std::byte> buffer) {
  // Some file systems take O_DIRECT and still read through the cache
  // (encrypted or compressed files); without the pages there, they too must
  // read the disk.
  files::drop_cached_pages(fd);
  if (files::set_direct_io(fd, true)) {
    auto digest = sha256_descriptor(fd, buffer);
    files::set_direct_io(fd, false);
    // EINVAL: the device wants another alignment after all; read it cached.
    if (digest || digest.error() != EINVAL) return digest;
  }
  files::drop_cached_pages(fd);
  return sha256_descriptor(fd, buffer);
}

}  // namespace mirvo::raw
