#include "raw/raw_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "raw/blocking_job.hpp"
#include "raw/file_digest.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace mirvo::raw {
namespace {

constexpr std::string_view kDestinationUnreadable = "Seçilen hedef klasör okunamıyor.";
constexpr std::string_view kNoFileName = "Dosya adı okunamadı.";
constexpr std::string_view kBadDestinationName = "Geçersiz hedef dosya adı.";
constexpr std::string_view kDigestMismatch = "Kopya doğrulama özeti kaynakla eşleşmedi.";
// Another copy into the same folder removed our temporary file as a leftover
// (and may be writing its own under that name): nothing of ours can be moved.
constexpr std::string_view kTemporaryTaken = "Geçici kopya dosyası başka bir kopyalama tarafından değiştirildi.";
// A path with a NUL byte cannot reach the system at all.
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// Large enough for the kernel to copy efficiently, small enough that the
// disk starts writing a big file while the rest is still being copied.
constexpr std::size_t kCopyChunk = 4 * 1024 * 1024;

using Digest = std::expected<crypto::Sha256Digest, int>;
using Outcome = std::expected<CopyOutcome, std::string>;

Outcome failure(std::string_view text) { return std::unexpected(std::string(text)); }
Outcome os_failure(int code) { return std::unexpected(io_error_text(code)); }

// An item whose copy is written to its temporary file. The file stays open:
// the check reads it back through this descriptor and the move names this
// very file, whatever has happened to the temporary name meanwhile.
struct WrittenCopy {
  std::string temporary;
  files::Fd fd;
  mode_t mode;  // the source's permission bits, given to the copy once verified
};

// An item whose destination name is taken: the two files are compared.
struct ExistingDestination {};

// An item after the steps that must run in input order: decided already,
// or left to compare, or written and left to check and move.
using StartedItem = std::variant<Outcome, ExistingDestination, WrittenCopy>;

// Copies `source` into the new file `temporary`; the error is errno. A
// failed copy leaves the temporary file as it is.
std::expected<WrittenCopy, int> write_copy(const std::string& source, std::string temporary,
                                           std::span<std::byte> buffer) {
  auto from = files::open_file(source, O_RDONLY | O_NONBLOCK);
  if (!from) return std::unexpected(from.error());
  ::fcntl(from->get(), F_SETFL, 0);
  struct stat st{};
  if (::fstat(from->get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  // Readable and writable by us whatever the source's mode, so that the copy
  // of a file only others may read can be checked; never through a link or
  // into a file that appeared meanwhile.
  auto to = files::open_file(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!to) return std::unexpected(to.error());
  for (std::size_t at = 0;;) {
    auto copied = files::copy_range(from->get(), to->get(), at, kCopyChunk, buffer);
    if (!copied) return std::unexpected(copied.error());
    if (*copied == 0) break;
    files::start_writeback(to->get(), at, *copied);
    at += *copied;
  }
  // The copy keeps the source's modification time, as a system copy does.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::futimens(to->get(), times);
  return WrittenCopy{std::move(temporary), std::move(*to), st.st_mode & 0777};
}

// The first part of an item, which runs in input order: what is found at
// the destination, the temporary name, the leftover and the copy.
StartedItem start_item(const std::string& source, const std::string& destination, std::uint64_t index,
                       CopyBuffers& buffers) {
  if (source.find('\0') != std::string::npos || destination.find('\0') != std::string::npos) {
    return failure(kNulInPath);
  }
  // Something is already there: compare, never touch it.
  if (files::exists_following_links(destination)) return ExistingDestination{};

  auto name = files::path_file_name(destination);
  if (!name || !text::is_valid_utf8(*name)) return failure(kBadDestinationName);
  std::string folder = destination.substr(0, destination.size() - name->size());
  std::string temporary = folder + ".mirvo-partial-" + std::to_string(index) + "-" + std::string(*name);

  // A leftover of an interrupted call; a link there is removed, not followed.
  if (files::entry_exists(temporary) && ::unlink(temporary.c_str()) != 0) return os_failure(errno);

  auto written = write_copy(source, std::move(temporary), buffers.copy);
  if (!written) return os_failure(written.error());
  return std::move(*written);
}

struct CheckedCopy {
  std::expected<void, int> flushed;
  Digest digest;
};

// Flushes the copy (data and size) and reads it back as the disk holds it.
CheckedCopy check_copy(const WrittenCopy& copy, std::span<std::byte> buffer) {
  CheckedCopy out{files::sync_fd(copy.fd.get()), std::unexpected(0)};
  if (out.flushed) out.digest = sha256_from_disk(copy.fd.get(), buffer);
  return out;
}

Outcome compare_existing(const Digest& source, const Digest& existing) {
  if (!source) return os_failure(source.error());
  if (!existing) return os_failure(existing.error());
  return *source == *existing ? CopyOutcome::already_present : CopyOutcome::collision;
}

// The rest of a written copy, once both digests are known: the comparison,
// the permission bits and the move.
Outcome finish_copy(const WrittenCopy& copy, const std::string& destination, const Digest& source,
                    const CheckedCopy& checked) {
  if (!checked.flushed) return os_failure(checked.flushed.error());
  if (!source) return os_failure(source.error());
  if (!checked.digest) return os_failure(checked.digest.error());
  if (*source != *checked.digest) {
    files::unlink_if_names_file(copy.temporary, copy.fd.get());
    return failure(kDigestMismatch);
  }
  // A file system without modes keeps its own; that is no reason to fail.
  ::fchmod(copy.fd.get(), copy.mode);
  if (!files::names_file(copy.temporary, copy.fd.get())) return failure(kTemporaryTaken);
  if (auto moved = files::move_open_file_no_replace(copy.fd.get(), copy.temporary, destination); !moved) {
    if (moved.error() == ENOENT && !files::names_file(copy.temporary, copy.fd.get())) {
      return failure(kTemporaryTaken);
    }
    return std::unexpected(discard_partial_copy(copy.temporary, moved.error(), copy.fd.get()));
  }
  return CopyOutcome::copied;
}

// Items of one file name, compared without case: on a file system that
// ignores case (FAT, exFAT) they are one name.
std::string name_key(std::string_view name) {
  return text::is_valid_utf8(name) ? text::to_lower(name) : std::string(name);
}

// Threads that run the checks of started items while the calling thread
// starts the next ones. Each thread has its own aligned buffer.
class CheckThreads {
public:
  using Task = std::function<void(std::span<std::byte> buffer)>;
  explicit CheckThreads(std::size_t count) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  // Runs what is still queued, then joins.
  ~CheckThreads() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    threads_.clear();
  }
  CheckThreads(const CheckThreads&) = delete;
  CheckThreads& operator=(const CheckThreads&) = delete;
  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

private:
  void run() {
    files::AlignedBuffer buffer(HASH_CHUNK_SIZE);
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task(buffer.span());
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// One started item on its way through the check threads: two halves (the
// source's digest, and the copy's check or the existing file's digest), the
// second of which to end decides the outcome.
struct ItemCheck {
  std::size_t index;
  std::string source;
  std::string destination;
  std::vector<std::string> keys;
  std::optional<WrittenCopy> copy;  // none: an existing destination
  Digest source_digest = std::unexpected(0);
  Digest existing_digest = std::unexpected(0);
  CheckedCopy checked{{}, std::unexpected(0)};
  std::atomic<int> halves_left{2};
};

// The items that are started but not decided, with the name keys they hold.
struct OpenItems {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
  std::multiset<std::string> keys;
  std::exception_ptr error;  // the first exception of a check thread
  bool holds_any(const std::vector<std::string>& wanted) const {
    return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& k) { return keys.contains(k); });
  }
};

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

CopyBuffers CopyBuffers::make() { return CopyBuffers{make_hash_buffer(), files::AlignedBuffer(HASH_CHUNK_SIZE)}; }

std::string io_error_text(int code) { return files::os_error_text(code); }

std::string discard_partial_copy(const std::string& temporary_path, int move_error, int temporary_fd) {
  files::unlink_if_names_file(temporary_path, temporary_fd);
  return io_error_text(move_error);
}

std::expected<CopyOutcome, std::string> copy_one_raw(const std::string& source, const std::string& destination,
                                                     std::uint64_t index, CopyBuffers& buffers,
                                                     int destination_folder_fd) {
  StartedItem started = start_item(source, destination, index, buffers);
  if (auto* decided = std::get_if<Outcome>(&started)) return std::move(*decided);
  Digest original = sha256_file(source, buffers.hash.span());
  if (std::holds_alternative<ExistingDestination>(started)) {
    return compare_existing(original, sha256_file(destination, buffers.hash.span()));
  }
  const auto& copy = std::get<WrittenCopy>(started);
  Outcome outcome = finish_copy(copy, destination, original, check_copy(copy, buffers.hash.span()));
  // Makes the new name last across a power cut; the file itself is on disk.
  if (outcome && destination_folder_fd >= 0) files::sync_fd(destination_folder_fd);
  return outcome;
}

std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory) {
  if (destination_directory.find('\0') != std::string::npos || !files::is_directory(destination_directory)) {
    return std::unexpected(std::string(kDestinationUnreadable));
  }
  auto folder = files::open_file(destination_directory, O_RDONLY | O_DIRECTORY);
  CopyBuffers buffers = CopyBuffers::make();
  std::vector<std::optional<Outcome>> outcomes(matches.size());
  std::vector<std::string> destinations(matches.size());
  OpenItems open;
  // Two halves per item run side by side; a few items are open at once so
  // that their flushes overlap and the copying thread never waits for one.
  const std::size_t threads =
      std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u), 2 * matches.size());
  const std::size_t most_open = threads + 2;
  {
    auto end_half = [&](const std::shared_ptr<ItemCheck>& item) {
      if (item->halves_left.fetch_sub(1) != 1) return;
      std::optional<Outcome> outcome;
      try {
        outcome = item->copy ? finish_copy(*item->copy, item->destination, item->source_digest, item->checked)
                             : compare_existing(item->source_digest, item->existing_digest);
        item->copy.reset();  // closes the temporary file
      } catch (...) {
        std::lock_guard lock(open.mutex);
        if (!open.error) open.error = std::current_exception();
      }
      std::lock_guard lock(open.mutex);
      outcomes[item->index] = std::move(outcome);
      --open.count;
      for (const auto& key : item->keys) open.keys.erase(open.keys.find(key));
      open.changed.notify_all();
    };
    auto half = [&](std::shared_ptr<ItemCheck> item, auto work) {
      return [&, item = std::move(item), work](std::span<std::byte> buffer) {
        try {
          work(*item, buffer);
        } catch (...) {
          std::lock_guard lock(open.mutex);
          if (!open.error) open.error = std::current_exception();
        }
        end_half(item);
      };
    };
    // Last, so that it runs out its queue and joins before the above go.
    CheckThreads checks(threads);

    for (std::size_t i = 0; i < matches.size(); ++i) {
      const std::string& raw_path = matches[i].raw_path;
      auto name = files::path_file_name(raw_path);
      if (!name) {
        outcomes[i] = failure(kNoFileName);
        continue;
      }
      destinations[i] = files::join_path(destination_directory, *name);
      // An earlier item of this name (or of this temporary name) decides
      // first, so this one finds its file as one item after another would.
      std::vector<std::string> keys = {name_key(*name),
                                       name_key(".mirvo-partial-" + std::to_string(i) + "-" + std::string(*name))};
      {
        std::unique_lock lock(open.mutex);
        open.changed.wait(lock, [&] { return open.count < most_open && !open.holds_any(keys); });
      }
      StartedItem started = start_item(raw_path, destinations[i], i, buffers);
      if (auto* decided = std::get_if<Outcome>(&started)) {
        outcomes[i] = std::move(*decided);
        continue;
      }
      auto item = std::make_shared<ItemCheck>();
      item->index = i;
      item->source = raw_path;
      item->destination = destinations[i];
      item->keys = std::move(keys);
      if (auto* copy = std::get_if<WrittenCopy>(&started)) item->copy = std::move(*copy);
      {
        std::lock_guard lock(open.mutex);
        ++open.count;
        for (const auto& key : item->keys) open.keys.insert(key);
      }
      checks.post(half(item, [](ItemCheck& it, std::span<std::byte> buffer) {
        it.source_digest = sha256_file(it.source, buffer);
      }));
      checks.post(half(item, [](ItemCheck& it, std::span<std::byte> buffer) {
        if (it.copy) {
          it.checked = check_copy(*it.copy, buffer);
        } else {
          it.existing_digest = sha256_file(it.destination, buffer);
        }
      }));
    }
    std::unique_lock lock(open.mutex);
    open.changed.wait(lock, [&] { return open.count == 0; });
  }
  if (open.error) std::rethrow_exception(open.error);
  // Makes the new names last across a power cut; the files are on disk.
  if (folder) files::sync_fd(folder->get());

  RawCopySummary summary;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    Outcome& outcome = *outcomes[i];
    if (outcome) {
      append_outcome(summary, *outcome, text::to_valid_utf8(destinations[i]));
    } else {
      summary.failed.push_back(FailedCopy{matches[i].raw_path, std::move(outcome.error())});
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
