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
#include <system_error>
#include <thread>
#include <variant>

#include "raw/blocking_job.hpp"
#include "raw/file_digest.hpp"
#include "raw/temporary_copy.hpp"
#include "runtime/worker_count.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace mirvo::raw {
namespace {

constexpr std::string_view kDestinationUnreadable = "Seçilen hedef klasör okunamıyor.";
constexpr std::string_view kNoFileName = "Dosya adı okunamadı.";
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

using Digest = std::expected<crypto::Sha256Digest, int>;
using Outcome = std::expected<CopyOutcome, std::string>;

Outcome failure(std::string_view text) { return std::unexpected(std::string(text)); }
// An error of the source, which the item's path already names.
Outcome os_failure(int code) { return std::unexpected(io_error_text(code)); }
// An error of another file (the destination, a leftover, the folder): the
// text names it.
std::string named_error_text(std::string_view path, std::string_view reason) {
  return std::string(path) + ": " + std::string(reason);
}
Outcome named_failure(std::string_view path, int code) {
  return std::unexpected(named_error_text(path, io_error_text(code)));
}

// Errors of the copy loop that belong to the file written, not to the
// source read.
bool is_write_error(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS; }

// An item whose copy is written to its temporary file. The file stays open:
// the check reads it back through this descriptor and the move names this
// very file, whatever has happened to the temporary name meanwhile.
struct WrittenCopy {
  TemporaryCopy file;
  mode_t mode;  // the source's permission bits, given to the copy once verified
};

// An item whose destination name is taken: the two files are compared.
struct ExistingDestination {};

// An item after the steps that must run in input order: decided already,
// or left to compare, or written and left to check and move.
using StartedItem = std::variant<Outcome, ExistingDestination, WrittenCopy>;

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

// The first part of an item, which runs in input order: the leftovers of its
// name, what is found at the destination, and the copy.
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

struct CheckedCopy {
  std::expected<void, int> flushed;
  Digest digest;
};

// Flushes the copy (data and size) and reads it back as the disk holds it.
CheckedCopy check_copy(const WrittenCopy& copy, std::span<std::byte> buffer) {
  CheckedCopy out{files::sync_fd(copy.file.fd()), std::unexpected(0)};
  if (out.flushed) out.digest = sha256_from_disk(copy.file.fd(), buffer);
  return out;
}

Outcome compare_digests(const crypto::Sha256Digest& source, const crypto::Sha256Digest& there) {
  return source == there ? CopyOutcome::already_present : CopyOutcome::collision;
}

Outcome compare_existing(const Digest& source, const Digest& existing, const std::string& destination) {
  if (!source) return os_failure(source.error());
  if (!existing) return named_failure(destination, existing.error());
  return compare_digests(*source, *existing);
}

// The rest of a written copy, once both digests are known: the comparison,
// the permission bits and the move. The temporary file goes with `copy`
// unless it was moved.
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

// Items of one file name, compared without case: on a file system that
// ignores case (FAT, exFAT) they are one name.
std::string name_key(std::string_view name) {
  return text::is_valid_utf8(name) ? text::to_lower(name) : std::string(name);
}

// The checks of started items, run beside the copying thread on the run
// time's blocking pool: at most `most` at once, each with an aligned buffer
// of its own that later checks reuse. A check server on a pool thread waits
// for more checks until the copy ends; one the pool runs on the copying
// thread (no thread could be had) runs the checks queued so far and returns.
class CheckQueue {
public:
  using Task = std::function<void(std::span<std::byte> buffer)>;
  CheckQueue(runtime::Runtime& runtime, std::size_t most) : runtime_(runtime), most_(std::max<std::size_t>(most, 1)) {}
  // Lets the servers run out the queue, then waits for them to end.
  ~CheckQueue() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    ended_.wait(lock, [&] { return servers_ == 0; });
  }
  CheckQueue(const CheckQueue&) = delete;
  CheckQueue& operator=(const CheckQueue&) = delete;

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (tasks_.size() <= idle_ || servers_ == most_) {
        ready_.notify_one();
        return;
      }
      ++servers_;
    }
    (void)runtime_.spawn_blocking([this] { serve(); });
  }

private:
  void serve() {
    const bool on_copying_thread = std::this_thread::get_id() == copying_thread_;
    std::unique_lock lock(mutex_);
    files::AlignedBuffer buffer = take_buffer(lock);
    for (;;) {
      if (tasks_.empty()) {
        if (on_copying_thread || stopping_) break;
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        --idle_;
        continue;
      }
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task(buffer.span());
      task = nullptr;
      lock.lock();
    }
    spare_.push_back(std::move(buffer));
    --servers_;
    ended_.notify_all();
  }

  files::AlignedBuffer take_buffer(std::unique_lock<std::mutex>& lock) {
    if (!spare_.empty()) {
      files::AlignedBuffer buffer = std::move(spare_.back());
      spare_.pop_back();
      return buffer;
    }
    lock.unlock();
    files::AlignedBuffer buffer(HASH_CHUNK_SIZE);
    lock.lock();
    return buffer;
  }

  runtime::Runtime& runtime_;
  const std::size_t most_;
  const std::thread::id copying_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<Task> tasks_;
  std::vector<files::AlignedBuffer> spare_;
  std::size_t servers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// One started item on its way through the check queue: two halves (the
// source's digest, and the copy's check or the existing file's digest), the
// second of which to end decides the outcome.
struct ItemCheck {
  std::size_t index;
  std::string source;
  std::string destination;
  std::string key;
  std::optional<WrittenCopy> copy;  // none: an existing destination
  Digest source_digest = std::unexpected(0);
  Digest existing_digest = std::unexpected(0);
  CheckedCopy checked{{}, std::unexpected(0)};
  std::atomic<int> halves_left{2};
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

// The copy of one call's matches. The calling thread starts the items in
// input order; the two halves of each started item's check run on the check
// queue, and the half that ends second settles the item. An item waits
// until no earlier item of its file name is open, so every outcome is what
// one item after another would give. The temporary files' cleanup lives in
// TemporaryCopy and Leftovers.
class MatchCopy {
public:
  MatchCopy(const std::vector<RawMatch>& matches, const std::string& destination_directory,
            runtime::Runtime& runtime)
      : matches_(matches),
        destination_directory_(destination_directory),
        folder_(files::open_file(destination_directory, O_RDONLY | O_DIRECTORY)),
        buffers_(CopyBuffers::make()),
        leftovers_(files::join_path(destination_directory, "")),
        outcomes_(matches.size()),
        destinations_(matches.size()),
        // Two halves per item run side by side; a few items are open at once
        // so that their flushes overlap and the copying thread never waits
        // for one.
        most_open_(check_thread_count(matches.size()) + 2),
        checks_(runtime, check_thread_count(matches.size())) {}

  RawCopySummary run() {
    for (std::size_t i = 0; i < matches_.size(); ++i) start(i);
    wait_until_settled();
    if (error_) std::rethrow_exception(error_);
    flush_folder();
    return summary();
  }

private:
  using HalfWork = void (*)(ItemCheck& item, std::span<std::byte> buffer);

  static std::size_t check_thread_count(std::size_t items) {
    return std::min<std::size_t>(std::clamp<std::size_t>(runtime::processors_available(), 2, 8), 2 * items);
  }

  // On the calling thread, in input order: decides the item or hands its
  // check to the check queue.
  void start(std::size_t index) {
    const std::string& raw_path = matches_[index].raw_path;
    auto name = files::path_file_name(raw_path);
    if (!name) {
      outcomes_[index] = failure(kNoFileName);
      return;
    }
    destinations_[index] = files::join_path(destination_directory_, *name);
    std::string key = name_key(*name);
    wait_turn(key);
    StartedItem started = start_item(raw_path, destinations_[index], index, buffers_, leftovers_);
    if (auto* decided = std::get_if<Outcome>(&started)) {
      outcomes_[index] = std::move(*decided);
      return;
    }
    auto item = std::make_shared<ItemCheck>();
    item->index = index;
    item->source = raw_path;
    item->destination = destinations_[index];
    item->key = std::move(key);
    if (auto* copy = std::get_if<WrittenCopy>(&started)) item->copy.emplace(std::move(*copy));
    {
      std::lock_guard lock(mutex_);
      ++open_count_;
      open_keys_.insert(item->key);
    }
    checks_.post(half(item, [](ItemCheck& it, std::span<std::byte> buffer) {
      it.source_digest = sha256_file(it.source, buffer);
    }));
    checks_.post(half(std::move(item), [](ItemCheck& it, std::span<std::byte> buffer) {
      if (it.copy) {
        it.checked = check_copy(*it.copy, buffer);
      } else {
        it.existing_digest = sha256_file(it.destination, buffer);
      }
    }));
  }

  // Waits for room among the open items and for no open item of `key`.
  void wait_turn(const std::string& key) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_count_ < most_open_ && !open_keys_.contains(key); });
  }

  CheckQueue::Task half(std::shared_ptr<ItemCheck> item, HalfWork work) {
    return [this, item = std::move(item), work](std::span<std::byte> buffer) {
      try {
        work(*item, buffer);
      } catch (...) {
        keep_error();
      }
      end_half(*item, buffer);
    };
  }

  // On a check thread: the second half to end decides the item.
  void end_half(ItemCheck& item, std::span<std::byte> buffer) {
    if (item.halves_left.fetch_sub(1) != 1) return;
    std::optional<Outcome> outcome;
    try {
      outcome = item.copy ? finish_copy(*item.copy, item.destination, item.source_digest, item.checked, buffer)
                          : compare_existing(item.source_digest, item.existing_digest, item.destination);
      item.copy.reset();  // closes the temporary file, removing it unless it was moved
    } catch (...) {
      keep_error();
    }
    settle(item, std::move(outcome));
  }

  void settle(const ItemCheck& item, std::optional<Outcome> outcome) {
    std::lock_guard lock(mutex_);
    outcomes_[item.index] = std::move(outcome);
    --open_count_;
    open_keys_.erase(open_keys_.find(item.key));
    changed_.notify_all();
  }

  // The first exception of a check; the call ends on it.
  void keep_error() {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::current_exception();
  }

  void wait_until_settled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_count_ == 0; });
  }

  // The new names last across a power cut once the folder is flushed (the
  // files are on disk already). Where that fails, no item of this call is
  // claimed copied: each fails with the folder's error.
  void flush_folder() {
    std::expected<void, int> flushed =
        folder_ ? files::sync_fd(folder_->get()) : flush_file_system(folder_.error());
    if (flushed) return;
    for (auto& outcome : outcomes_) {
      if (*outcome && **outcome == CopyOutcome::copied) outcome = named_failure(destination_directory_, flushed.error());
    }
  }

  // A folder that may be written but not opened (a drop box): the whole file
  // system is flushed instead, through one of the new files. Without any,
  // the folder's own error stands.
  std::expected<void, int> flush_file_system(int folder_error) {
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      if (!*outcomes_[i] || **outcomes_[i] != CopyOutcome::copied) continue;
      auto copied = files::open_file(destinations_[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (copied) return files::sync_file_system(copied->get());
    }
    return std::unexpected(folder_error);
  }

  RawCopySummary summary() {
    RawCopySummary summary;
    for (std::size_t i = 0; i < matches_.size(); ++i) {
      Outcome& outcome = *outcomes_[i];
      if (outcome) {
        append_outcome(summary, *outcome, text::to_valid_utf8(destinations_[i]));
      } else {
        summary.failed.push_back(FailedCopy{matches_[i].raw_path, std::move(outcome.error())});
      }
    }
    return summary;
  }

  const std::vector<RawMatch>& matches_;
  const std::string& destination_directory_;
  std::expected<files::Fd, int> folder_;
  CopyBuffers buffers_;
  Leftovers leftovers_;
  std::vector<std::optional<Outcome>> outcomes_;
  std::vector<std::string> destinations_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t open_count_ = 0;
  std::multiset<std::string> open_keys_;
  std::exception_ptr error_;
  const std::size_t most_open_;
  // Last: it runs out its queue and its servers end before the members above go.
  CheckQueue checks_;
};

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
  auto name = files::path_file_name(destination);
  const std::string folder =
      name && destination.find('\0') == std::string::npos ? destination.substr(0, destination.size() - name->size())
                                                          : std::string();
  Leftovers leftovers = folder.empty() ? Leftovers() : Leftovers(folder);
  StartedItem started = start_item(source, destination, index, buffers, leftovers);
  if (auto* decided = std::get_if<Outcome>(&started)) return std::move(*decided);
  Digest original = sha256_file(source, buffers.hash.span());
  if (std::holds_alternative<ExistingDestination>(started)) {
    return compare_existing(original, sha256_file(destination, buffers.hash.span()), destination);
  }
  auto& copy = std::get<WrittenCopy>(started);
  Outcome outcome =
      finish_copy(copy, destination, original, check_copy(copy, buffers.hash.span()), buffers.hash.span());
  // Makes the new name last across a power cut; the file itself is on disk.
  if (outcome == CopyOutcome::copied && destination_folder_fd >= 0) {
    if (auto flushed = files::sync_fd(destination_folder_fd); !flushed) return named_failure(folder, flushed.error());
  }
  return outcome;
}

std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory,
                                                            runtime::Runtime& runtime) {
  if (destination_directory.find('\0') != std::string::npos || !files::is_directory(destination_directory)) {
    return std::unexpected(std::string(kDestinationUnreadable));
  }
  return MatchCopy(matches, destination_directory, runtime).run();
}

std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory) {
  runtime::Runtime runtime(1);
  return copy_raw_matches(matches, destination_directory, runtime);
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
  return run_blocking_job(runtime, [matches = std::move(matches), destination = std::move(destination_directory),
                                    &runtime] { return copy_raw_matches(matches, destination, runtime); });
}

}  // namespace mirvo::raw
