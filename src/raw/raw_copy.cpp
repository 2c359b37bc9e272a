#include "raw/raw_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "raw/blocking_job.hpp"
#include "raw/file_digest.hpp"
#include "raw/raw_names.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace mirvo::raw {
namespace {

constexpr std::string_view kDestinationUnreadable = "Seçilen hedef klasör okunamıyor.";
constexpr std::string_view kNoFileName = "Dosya adı okunamadı.";
constexpr std::string_view kBadDestinationName = "Geçersiz hedef dosya adı.";
constexpr std::string_view kDigestMismatch = "Kopya doğrulama özeti kaynakla eşleşmedi.";
// A path with a NUL byte cannot reach the system at all.
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

using Digest = std::expected<crypto::Sha256Digest, int>;

// Hashes `path` on a second thread while the caller goes on.
class BackgroundHash {
public:
  BackgroundHash(const std::string& path, std::span<std::byte> buffer)
      : thread_([this, &path, buffer] { digest_ = sha256_file(path, buffer); }) {}
  Digest take() {
    if (thread_.joinable()) thread_.join();
    return digest_;
  }

private:
  Digest digest_ = std::unexpected(0);
  std::jthread thread_;
};

// The copy is checked while it is written: a range, once copied, is flushed,
// dropped from the cache and read back from the disk by a second thread.
constexpr std::size_t kPipelineChunk = 4 * 1024 * 1024;

// How far one item's copy has come, shared with the thread that checks it.
struct CopyProgress {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t copied = 0;  // bytes from the start that are written
  bool finished = false;
  bool failed = false;
};

// The digest of the temporary file as the disk holds it, read range by
// range behind the copy and to its end once the copy has finished.
Digest hash_behind_copy(const std::string& temporary, CopyProgress& progress, std::span<std::byte> buffer) {
  auto fd = files::open_file(temporary, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  crypto::Sha256 hasher;
  std::size_t hashed = 0;
  auto hash_from = [&](std::size_t end) -> std::expected<void, int> {
    while (hashed < end) {
      ssize_t got = ::pread(fd->get(), buffer.data(), std::min(buffer.size(), end - hashed), static_cast<off_t>(hashed));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(errno);
      if (got == 0) break;
      hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)));
      hashed += static_cast<std::size_t>(got);
    }
    return {};
  };
  std::size_t seen = 0;  // copied bytes already read back
  for (;;) {
    std::size_t copied;
    bool finished;
    {
      std::unique_lock lock(progress.mutex);
      progress.changed.wait(lock, [&] { return progress.copied > seen || progress.finished; });
      if (progress.failed) return std::unexpected(ECANCELED);  // the copy's own error is reported
      copied = progress.copied;
      finished = progress.finished && copied <= seen;
    }
    if (finished) break;
    files::write_back_and_drop(fd->get(), seen, copied - seen);
    if (auto read = hash_from(copied); !read) return std::unexpected(read.error());
    seen = copied;
  }
  // The copy is flushed now; whatever lies past the copied bytes is read too.
  files::write_back_and_drop(fd->get(), hashed, 0);
  if (auto read = hash_from(SIZE_MAX); !read) return std::unexpected(read.error());
  return hasher.finish();
}

struct VerifiedCopy {
  std::expected<void, int> copied;
  Digest source;
  Digest copy;
};

// Copies `source` to the new file `temporary`, flushed to disk, hashing the
// source beside it and the copy behind it.
VerifiedCopy copy_and_hash(const std::string& source, const std::string& temporary, CopyBuffers& buffers) {
  VerifiedCopy out{{}, std::unexpected(0), std::unexpected(0)};
  auto from = files::open_file(source, O_RDONLY | O_NONBLOCK);
  if (!from) {
    out.copied = std::unexpected(from.error());
    return out;
  }
  ::fcntl(from->get(), F_SETFL, 0);
  struct stat st{};
  if (::fstat(from->get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    out.copied = std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : errno);
    return out;
  }
  // Never writes through a link or into a file that appeared meanwhile.
  auto to = files::open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 0777);
  if (!to) {
    out.copied = std::unexpected(to.error());
    return out;
  }
  BackgroundHash source_digest(source, buffers.source_hash);
  CopyProgress progress;
  std::jthread checker([&] { out.copy = hash_behind_copy(temporary, progress, buffers.other_hash); });
  // However the copy ends, the checker is told, so joining it never hangs.
  auto tell_checker = [&](bool failed) {
    std::lock_guard lock(progress.mutex);
    progress.finished = true;
    progress.failed = failed;
    progress.changed.notify_one();
  };
  struct Finally {
    decltype(tell_checker)& tell;
    bool done = false;
    ~Finally() {
      if (!done) tell(true);
    }
  } finally{tell_checker};
  std::size_t at = 0;
  for (;;) {
    auto copied = files::copy_range(from->get(), to->get(), at, kPipelineChunk, buffers.copy);
    if (!copied) {
      out.copied = std::unexpected(copied.error());
      break;
    }
    if (*copied == 0) break;
    files::start_writeback(to->get(), at, *copied);
    at += *copied;
    std::lock_guard lock(progress.mutex);
    progress.copied = at;
    progress.changed.notify_one();
  }
  if (out.copied) {
    // The copy keeps the source's modification time, as a system copy does.
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::futimens(to->get(), times);
    // Size and the last pages reach the disk before the name can appear.
    out.copied = files::sync_fd(to->get());
  }
  tell_checker(!out.copied);
  finally.done = true;
  checker.join();
  out.source = source_digest.take();
  return out;
}

void append_outcome(RawCopySummary& summary, CopyOutcome outcome, std::string path_text) {
  switch (outcome) {
    case CopyOutcome::copied:
      summary.copied.push_back(std::move(path_text));
      break;
    case CopyOutcome::already_present:
      summary.already_present.push_back(std::move(path_text));
      break;
    case CopyOutcome::collision:
      summary.collisions.push_back(std::move(path_text));
      break;
  }
}

json::Json string_list(const std::vector<std::string>& texts) {
  json::Json out = json::Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace

std::string_view copy_outcome_word(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::copied:
      return "copied";
    case CopyOutcome::already_present:
      return "already_present";
    case CopyOutcome::collision:
      return "collision";
  }
  return "collision";
}

CopyBuffers CopyBuffers::make() { return CopyBuffers{make_hash_buffer(), make_hash_buffer(), make_hash_buffer()}; }

std::string io_error_text(int code) { return files::os_error_text(code); }

std::string discard_partial_copy(const std::string& temporary_path, int move_error) {
  ::unlink(temporary_path.c_str());
  return io_error_text(move_error);
}

std::expected<CopyOutcome, std::string> copy_one_raw(const std::string& source, const std::string& destination,
                                                     std::uint64_t index, CopyBuffers& buffers,
                                                     int destination_folder_fd) {
  if (source.find('\0') != std::string::npos || destination.find('\0') != std::string::npos) {
    return std::unexpected(std::string(kNulInPath));
  }
  // Something is already there: compare, never touch it.
  if (files::exists_following_links(destination)) {
    BackgroundHash source_digest(source, buffers.source_hash);
    Digest existing = sha256_file(destination, buffers.other_hash);
    Digest original = source_digest.take();
    if (!original) return std::unexpected(io_error_text(original.error()));
    if (!existing) return std::unexpected(io_error_text(existing.error()));
    return *original == *existing ? CopyOutcome::already_present : CopyOutcome::collision;
  }

  auto name = file_name(destination);
  if (!name || !text::is_valid_utf8(*name)) return std::unexpected(std::string(kBadDestinationName));
  std::string folder = destination.substr(0, destination.size() - name->size());
  std::string temporary = folder + ".mirvo-partial-" + std::to_string(index) + "-" + std::string(*name);

  // A leftover of an interrupted call; a link there is removed, not followed.
  if (files::entry_exists(temporary) && ::unlink(temporary.c_str()) != 0) {
    return std::unexpected(io_error_text(errno));
  }

  VerifiedCopy copy = copy_and_hash(source, temporary, buffers);
  if (!copy.copied) return std::unexpected(io_error_text(copy.copied.error()));
  if (!copy.source) return std::unexpected(io_error_text(copy.source.error()));
  if (!copy.copy) return std::unexpected(io_error_text(copy.copy.error()));
  if (*copy.source != *copy.copy) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::string(kDigestMismatch));
  }

  if (auto moved = files::rename_no_replace(temporary, destination); !moved) {
    return std::unexpected(discard_partial_copy(temporary, moved.error()));
  }
  // Makes the new name last across a power cut; the file itself is on disk.
  if (destination_folder_fd >= 0) files::sync_fd(destination_folder_fd);
  return CopyOutcome::copied;
}

std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory) {
  if (destination_directory.find('\0') != std::string::npos || !files::is_directory(destination_directory)) {
    return std::unexpected(std::string(kDestinationUnreadable));
  }
  auto folder = files::open_file(destination_directory, O_RDONLY | O_DIRECTORY);
  int folder_fd = folder ? folder->get() : -1;
  CopyBuffers buffers = CopyBuffers::make();
  RawCopySummary summary;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const std::string& raw_path = matches[i].raw_path;
    auto name = file_name(raw_path);
    if (!name) {
      summary.failed.push_back(FailedCopy{raw_path, std::string(kNoFileName)});
      continue;
    }
    std::string destination = files::join_path(destination_directory, *name);
    auto outcome = copy_one_raw(raw_path, destination, i, buffers, folder_fd);
    if (outcome) {
      append_outcome(summary, *outcome, text::to_valid_utf8(destination));
    } else {
      summary.failed.push_back(FailedCopy{raw_path, std::move(outcome.error())});
    }
  }
  return summary;
}

json::Json write_failed_copy(const FailedCopy& failed) {
  json::Json out = json::Json::object();
  out["path"] = failed.path;
  out["reason"] = failed.reason;
  return out;
}

json::Json write_copy_summary(const RawCopySummary& summary) {
  json::Json out = json::Json::object();
  json::Json failed = json::Json::array();
  for (const auto& f : summary.failed) failed.push_back(write_failed_copy(f));
  out["copied"] = string_list(summary.copied);
  out["alreadyPresent"] = string_list(summary.already_present);
  out["collisions"] = string_list(summary.collisions);
  out["failed"] = std::move(failed);
  return out;
}

std::expected<RawCopySummary, std::string> copy_raws(std::vector<RawMatch> matches, std::string destination_directory,
                                                     runtime::Runtime& runtime) {
  return run_blocking_job(runtime, [matches = std::move(matches), destination = std::move(destination_directory)] {
    return copy_raw_matches(matches, destination);
  });
}

}  // namespace mirvo::raw
