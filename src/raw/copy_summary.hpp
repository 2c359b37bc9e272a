// The result of copy_raws and its JSON form.
#pragma once

#include <string>
#include <vector>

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

}  // namespace mirvo::raw
