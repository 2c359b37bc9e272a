// copy_raws: copies matched RAW files into a destination folder, verified,
// never replacing a file. The steps of one item are in copy_item, their
// checks' queue in check_queue, the result in copy_summary.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "raw/copy_summary.hpp"
#include "raw/raw_match.hpp"
#include "runtime/runtime.hpp"

namespace mirvo::raw {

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

// The command: runs the whole copy as one blocking task on `runtime`.
std::expected<RawCopySummary, std::string> copy_raws(std::vector<RawMatch> matches,
                                                     std::string destination_directory, runtime::Runtime& runtime);

}  // namespace mirvo::raw
