// RawMatch: one picked base name with the one RAW file found for it; written
// by the scan, passed through the page unchanged and read back by the copy.
#pragma once

#include <expected>
#include <string>

#include "support/json.hpp"

namespace mirvo::raw {

struct RawMatch {
  std::string base_filename;
  std::string raw_path;
};

json::Json write_raw_match(const RawMatch& match);
// Reads one element of the `matches` argument (object or two-element array).
std::expected<RawMatch, std::string> read_raw_match(const json::Json& value);

}  // namespace mirvo::raw
