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

// Buffers reused by every item of one call (fresh memory is slow to touch).
struct CopyBuffers {
  std::vector<std::byte> source_hash;
  std::vector<std::byte> other_hash;
  std::vector<std::byte> copy;
  static CopyBuffers make();
};

// The reason text of an errno value: the system's message and "(os error N)".
std::string io_error_text(int code);
// Removes the temporary file (a failure of that is ignored) and gives the
// reason text of the failed move.
std::string discard_partial_copy(const std::string& temporary_path, int move_error);

// One item: copies `source` to `destination` through the temporary file
// ".mirvo-partial-{index}-{fileName}" beside it, verified and never replacing
// anything. `destination_folder_fd` (may be -1) is flushed after the move.
std::expected<CopyOutcome, std::string> copy_one_raw(const std::string& source, const std::string& destination,
                                                     std::uint64_t index, CopyBuffers& buffers,
                                                     int destination_folder_fd = -1);

// All of the copy: the destination test, then every item in order.
std::expected<RawCopySummary, std::string> copy_raw_matches(const std::vector<RawMatch>& matches,
                                                            const std::string& destination_directory);

// The command: runs the whole copy as one blocking task on `runtime`.
std::expected<RawCopySummary, std::string> copy_raws(std::vector<RawMatch> matches,
                                                     std::string destination_directory, runtime::Runtime& runtime);

}  // namespace mirvo::raw
