// copy_raws: copies matched RAW files into a destination folder, verified,
// never replacing a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "raw/raw_match.hpp"
#include "runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace mirvo::raw {

struct FailedCopy {
  std::string path;
  std::string reason;
};

struct RawCopySummary {
  std::vector<std::string> copied;
  std::vector<std::string> already_present;
  std::vector<std::string> collisions;
  std::vector<FailedCopy> failed;
};

json::Json write_copy_summary(const RawCopySummary& summary);
json::Json write_failed_copy(const FailedCopy& failed);

// The result word of one item that did not fail.
enum class CopyOutcome { copied, already_present, collision };
std::string_view copy_outcome_word(CopyOutcome outcome);

// Buffers reused by the items of one call (fresh memory is slow to touch):
// one for a file copy that the kernel cannot do by itself, one aligned for
// direct reads, used for all hashing.
struct CopyBuffers {
  std::vector<std::byte> copy;
  files::AlignedBuffer hash;
  static CopyBuffers make();
};

// The reason text of an errno value: the system's message and "(os error N)".
std::string io_error_text(int code);
// Removes the temporary file, if the name still belongs to the file open as
// `temporary_fd` (a failure of the removal is ignored), and gives the reason
// text of the failed move.
std::string discard_partial_copy(const std::string& temporary_path, int move_error, int temporary_fd);

// One item: copies `source` to `destination` through a temporary file of its
// own beside it, ".mirvo-partial-{index}.{random}-{fileName}", locked while
// it is written and checked, flushed, verified from the disk, removed on
// every failure and never replacing anything. First the leftovers of that
// file name that no running copy holds are removed. A reason that concerns
// another file than the source names that file. `destination_folder_fd`
// (may be -1) is flushed after the move; a failure of that fails the item.
std::expected<CopyOutcome, std::string> copy_one_raw(const std::string& source, const std::string& destination,
                                                     std::uint64_t index, CopyBuffers& buffers,
                                                     int destination_folder_fd = -1);

// All of the copy: the destination test, then every item. Items are started
// in input order on the calling thread; their checks (hashing the source,
// flushing the copy and reading it back, the move) run on a few of the
// blocking pool's threads of `runtime` meanwhile (where it has none, on the
// calling thread). An item waits for an earlier one of the same file name,
// so every outcome is what one item after another would give; a file another
// call placed meanwhile is compared as one found there. The folder is
// flushed at the end (its whole file system where the folder may be written
// but not opened): if the new names cannot be made to last, no item is
// claimed copied, each fails with the folder's error. A source that is not a
// regular file (after following a link) is refused before it is opened.
std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory,
                                                            runtime::Runtime& runtime);
// The same on a run time of its own.
std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory);

// The command: runs the whole copy as one blocking task on `runtime`.
std::expected<RawCopySummary, std::string> copy_raws(std::vector<RawMatch> matches,
                                                     std::string destination_directory, runtime::Runtime& runtime);

}  // namespace mirvo::raw
