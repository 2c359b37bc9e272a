#include "raw/raw_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Copies `source` to the new file `temporary` and flushes it to disk; the
// error is the errno of the step that failed.
std::expected<void, int> copy_to_new_file(const std::string& source, const std::string& temporary,
                                          std::span<std::byte> buffer) {
  auto from = files::open_file(source, O_RDONLY | O_NONBLOCK);
  if (!from) return std::unexpected(from.error());
  ::fcntl(from->get(), F_SETFL, 0);
  struct stat st{};
  if (::fstat(from->get(), &st) != 0) return std::unexpected(errno);
  // Never writes through a link or into a file that appeared meanwhile.
  auto to = files::open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 0777);
  if (!to) return std::unexpected(to.error());
  if (auto copied = files::copy_contents(from->get(), to->get(), buffer); !copied) return copied;
  if (auto synced = files::sync_fd(to->get()); !synced) return synced;
  // Written pages are clean now; dropping them makes the check read the disk.
  ::posix_fadvise(to->get(), 0, 0, POSIX_FADV_DONTNEED);
  return {};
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

  // The source is hashed on a second thread while the copy runs.
  std::expected<void, int> copied;
  Digest original;
  {
    BackgroundHash source_digest(source, buffers.source_hash);
    copied = copy_to_new_file(source, temporary, buffers.copy);
    original = source_digest.take();
  }
  if (!copied) return std::unexpected(io_error_text(copied.error()));
  if (!original) return std::unexpected(io_error_text(original.error()));
  Digest written = sha256_file(temporary, buffers.other_hash);
  if (!written) return std::unexpected(io_error_text(written.error()));
  if (*original != *written) {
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
                                                     bridge::Runtime& runtime) {
  return run_blocking_job(runtime, [matches = std::move(matches), destination = std::move(destination_directory)] {
    return copy_raw_matches(matches, destination);
  });
}

}  // namespace mirvo::raw
