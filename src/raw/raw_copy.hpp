// copy_raws: copies matched RAW files into a destination folder, verified,
// never replacing a file.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bridge/runtime.hpp"
#include "raw/raw_match.hpp"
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

// The command: runs the whole copy as one blocking task on `runtime`.
std::expected<RawCopySummary, std::string> copy_raws(std::vector<RawMatch> matches,
                                                     std::string destination_directory, bridge::Runtime& runtime);

}  // namespace mirvo::raw
