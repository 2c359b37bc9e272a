#include "raw/copy_item.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "raw/file_digest.hpp"
#include "support/fd.hpp"
#include "support/file_copy.hpp"
#include "support/flushes.hpp"
#include "support/os_error.hpp"
#include "support/paths.hpp"
#include "support/rename_no_replace.hpp"
#include "support/text.hpp"

namespace mirvo::raw {
namespace {

constexpr std::string_view kBadDestinationName = "Geçersiz hedef dosya adı.";
constexpr std::string_view kDigestMismatch = "Kopya doğrulama özeti kaynakla eşleşmedi.";
// Our temporary file lost its name while we held it (someone removed or
// renamed it): nothing of ours can be moved.
constexpr std::string_view kTemporaryTaken = "Geçici kopya dosyası başka bir kopyalama tarafından değiştirildi.";
// A FIFO, socket or device under a RAW's name: reading it could wait for
// ever, give nothing, or never end.
constexpr std::string_view kNotRegularFile = "Kaynak sıradan bir dosya değil.";
// A path with a NUL byte cannot reach the system at all.
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// Large enough for the kernel to copy efficiently, small enough that the
// disk starts writing a big file while the rest is still being copied.
constexpr std::size_t kCopyChunk = 4 * 1024 * 1024;

// An error of the source, which the item's path already names.
Outcome os_failure(int code) { return std::unexpected(io_error_text(code)); }

// Errors of the copy loop that belong to the file written, not to the
// source read.
bool is_write_error(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS; }

// Copies `source` into a new temporary file beside `destination`; the
// temporary file goes again if this fails.
std::expected<WrittenCopy, std::string> write_copy(const std::string& source, const std::string& destination,
                                                   std::string_view folder, std::string_view name,
                                                   std::uint64_t index, std::span<std::byte> buffer) {
  // Not blocking in the open, and checked again once open: what the name
  // leads to may have changed since it was looked at.
  auto from = files::open_file(source, O_RDONLY | O_NONBLOCK);
  if (!from) return std::unexpected(io_error_text(from.error()));
  struct stat st{};
  if (::fstat(from->get(), &st) != 0) return std::unexpected(io_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFile));
  ::fcntl(from->get(), F_SETFL, 0);
  auto to = TemporaryCopy::create(folder, name, index);
  if (!to) return std::unexpected(named_error_text(destination, io_error_text(to.error())));
  for (std::size_t at = 0;;) {
    auto copied = files::copy_range(from->get(), to->fd(), at, kCopyChunk, buffer);
    if (!copied) {
      std::string reason = io_error_text(copied.error());
      return std::unexpected(is_write_error(copied.error()) ? named_error_text(destination, reason) : reason);
    }
    if (*copied == 0) break;
    files::start_writeback(to->fd(), at, *copied);
    at += *copied;
  }
  // The copy keeps the source's modification time, as a system copy does.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::futimens(to->fd(), times);
  return WrittenCopy{std::move(*to), st.st_mode & 0777};
}

Outcome compare_digests(const crypto::Sha256Digest& source, const crypto::Sha256Digest& there) {
  return source == there ? CopyOutcome::already_present : CopyOutcome::collision;
}

}  // namespace

Outcome failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::string named_error_text(std::string_view path, std::string_view reason) {
  return std::string(path) + ": " + std::string(reason);
}

Outcome named_failure(std::string_view path, int code) {
  return std::unexpected(named_error_text(path, io_error_text(code)));
}

StartedItem start_item(const std::string& source, const std::string& destination, std::uint64_t index,
                       CopyBuffers& buffers, Leftovers& leftovers) {
  if (source.find('\0') != std::string::npos || destination.find('\0') != std::string::npos) {
    return failure(kNulInPath);
  }
  // Looked at before anything is opened: opening a device may already do
  // something.
  if (struct stat st{}; ::stat(source.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return failure(kNotRegularFile);
  }
  auto name = files::path_file_name(destination);
  const bool valid_name = name && text::is_valid_utf8(*name);
  // Leftovers go also beside a file that is there already; one that cannot
  // be removed only matters to an item that writes.
  std::expected<void, std::string> swept;
  if (valid_name) swept = leftovers.remove(*name);

  // Something is already there: compare, never touch it.
  if (files::exists_following_links(destination)) return ExistingDestination{};
  if (!valid_name) return failure(kBadDestinationName);
  if (!swept) return failure(swept.error());

  std::string_view folder = std::string_view(destination).substr(0, destination.size() - name->size());
  auto written = write_copy(source, destination, folder, *name, index, buffers.copy);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*written);
}

CheckedCopy check_copy(const WrittenCopy& copy, std::span<std::byte> buffer) {
  CheckedCopy out{files::sync_fd(copy.file.fd()), std::unexpected(0)};
  if (out.flushed) out.digest = sha256_from_disk(copy.file.fd(), buffer);
  return out;
}

Outcome compare_existing(const Digest& source, const Digest& existing, const std::string& destination) {
  if (!source) return os_failure(source.error());
  if (!existing) return named_failure(destination, existing.error());
  return compare_digests(*source, *existing);
}

Outcome finish_copy(WrittenCopy& copy, const std::string& destination, const Digest& source,
                    const CheckedCopy& checked, std::span<std::byte> buffer) {
  if (!checked.flushed) return named_failure(destination, checked.flushed.error());
  if (!source) return os_failure(source.error());
  if (!checked.digest) return named_failure(destination, checked.digest.error());
  if (*source != *checked.digest) return failure(kDigestMismatch);
  // The source's bits, and always the owner's read bit: a copy of a file
  // that only others may read must stay readable by the one who made it.
  // A file system without modes keeps its own; that is no reason to fail.
  ::fchmod(copy.file.fd(), copy.mode | S_IRUSR);
  const std::string& temporary = copy.file.path();
  if (!files::names_file(temporary, copy.file.fd())) return failure(kTemporaryTaken);
  auto moved = files::move_open_file_no_replace(copy.file.fd(), temporary, destination);
  if (moved) {
    copy.file.mark_moved();
    return CopyOutcome::copied;
  }
  if (moved.error() == EEXIST) {
    // Another copy into this folder placed its file first: what is there
    // now is compared, as the next call would.
    if (Digest there = sha256_file(destination, buffer)) return compare_digests(*source, *there);
  }
  if (moved.error() == ENOENT && !files::names_file(temporary, copy.file.fd())) return failure(kTemporaryTaken);
  return std::unexpected(named_error_text(destination, discard_partial_copy(temporary, moved.error(), copy.file.fd())));
}

CopyBuffers CopyBuffers::make() { return CopyBuffers{make_hash_buffer(), files::AlignedBuffer(HASH_CHUNK_SIZE)}; }

std::string io_error_text(int code) { return files::os_error_text(code); }

std::string discard_partial_copy(const std::string& temporary_path, int move_error, int temporary_fd) {
  files::unlink_if_names_file(temporary_path, temporary_fd);
  return io_error_text(move_error);
}

}  // namespace mirvo::raw
