#include "raw/raw_copy.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "raw/blocking_job.hpp"
#include "raw/check_queue.hpp"
#include "raw/copy_item.hpp"
#include "raw/file_digest.hpp"
#include "raw/temporary_copy.hpp"
#include "runtime/worker_count.hpp"
#include "support/fd.hpp"
#include "support/flushes.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace mirvo::raw {
namespace {

constexpr std::string_view kDestinationUnreadable = "Seçilen hedef klasör okunamıyor.";
constexpr std::string_view kNoFileName = "Dosya adı okunamadı.";

// Items of one file name, compared without case: on a file system that
// ignores case (FAT, exFAT) they are one name.
std::string name_key(std::string_view name) {
  return text::is_valid_utf8(name) ? text::to_lower(name) : std::string(name);
}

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

std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory,
                                                            runtime::Runtime& runtime) {
  if (destination_directory.find('\0') != std::string::npos || !files::is_directory(destination_directory)) {
    return std::unexpected(std::string(kDestinationUnreadable));
  }
  return MatchCopy(matches, destination_directory, runtime).run();
}


std::expected<RawCopySummary, std::string> copy_raws(std::vector<RawMatch> matches, std::string destination_directory,
                                                     runtime::Runtime& runtime) {
  return run_blocking_job(runtime, [matches = std::move(matches), destination = std::move(destination_directory),
                                    &runtime] { return copy_raw_matches(matches, destination, runtime); });
}

}  // namespace mirvo::raw
