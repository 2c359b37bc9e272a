// scan_raws: finds, for picked base names, the RAW files under a source folder.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "raw/raw_match.hpp"
#include "runtime/runtime.hpp"
#include "support/json.hpp"

namespace mirvo::raw {

struct AmbiguousRaw {
  std::string base_filename;
  std::vector<std::string> candidates;
};

struct RawScanResult {
  std::vector<RawMatch> matches;
  std::vector<std::string> missing;
  std::vector<AmbiguousRaw> ambiguous;
  // Files passed over: those that are not RAW files, and RAW files below a
  // folder whose name is not valid UTF-8 (no path text would name them).
  std::uint64_t ignored_count = 0;
};

json::Json write_scan_result(const RawScanResult& result);
json::Json write_ambiguous_raw(const AmbiguousRaw& ambiguous);

// All of the scan: the source test, the walk, the matching and the sorting.
// Its listing threads come from `threads`.
std::expected<RawScanResult, std::string> scan_raw_folder(const std::vector<std::string>& selected_base_filenames,
                                                          const std::string& source_directory,
                                                          const runtime::ThreadStarter& threads = runtime::ThreadStarter());

// The command: runs the whole scan as one blocking task on `runtime`.
std::expected<RawScanResult, std::string> scan_raws(std::vector<std::string> selected_base_filenames,
                                                    std::string source_directory, runtime::Runtime& runtime);

}  // namespace mirvo::raw
